// The key ring's two store calls, in the store's terms.
#include "handlers/provider_keys.h"

#include <string>
#include <utility>
#include <vector>

namespace corvane::handlers {

// Collects the algorithms the clients need and hands KeyRing::Load two callbacks, one that reads
// the stored keys and one that writes a key, translating between the store's rows and the ring's
// own key type.
Result<oidc::KeyRing> LoadProviderKeys(const database::DB& db,
                                       std::span<const oidc::Client> clients,
                                       std::chrono::system_clock::time_point now) {
  std::vector<crypto::JwsAlgorithm> needed{crypto::JwsAlgorithm::kRS256};
  // Repeats are kept: two RS256 clients give a list with RS256 three times.
  for (const oidc::Client& client : clients) needed.push_back(client.signing_alg);
  const auto list = [&db]() -> Result<std::vector<oidc::StoredKey>> {
    auto stored = db.ListSigningKeys();
    if (!stored) return std::unexpected(std::move(stored.error()));
    std::vector<oidc::StoredKey> keys;
    for (database::StoredSigningKey& key : *stored) {
      auto algorithm = crypto::JwsAlgorithmFromName(key.alg);
      if (!algorithm) {
        // One unknown algorithm name fails the whole load instead of skipping that key.
        return std::unexpected(Wrap("signing key " + key.kid + ": ", std::move(algorithm.error())));
      }
      keys.push_back({std::move(key.kid), *algorithm, std::move(key.private_pem)});
    }
    return keys;
  };
  const auto add = [&db, now](const oidc::StoredKey& key) -> Status {
    // Whole seconds, fraction dropped: 1.9 s after the epoch is stored as 1.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return db.AddSigningKey(
        {key.kid, std::string(crypto::JwsAlgorithmName(key.algorithm)), key.private_pem, seconds});
  };
  return oidc::KeyRing::Load(needed, list, add);
}

}  // namespace corvane::handlers
