// One key per algorithm, made at most once across replicas: the store's uniqueness on the
// algorithm decides which replica's key stays.
#include "oidc/key_ring.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace corvane::oidc {
namespace {

// Gives the provider one signing key per needed algorithm, shared by all replicas through a store
// reached only by the `list` and `add` callbacks. Load runs LoadOrMake for each distinct
// algorithm, which takes the stored key or generates and adds one, and on a conflict reads the
// winner's. Stored keys pass through Read, which checks them against their recorded id. The
// finished ring owns the keys and hands out references and pointers to them.
std::optional<StoredKey> Find(const std::vector<StoredKey>& stored,
                              crypto::JwsAlgorithm algorithm) {
  for (const StoredKey& key : stored) {
    if (key.algorithm == algorithm) return key;
  }
  return std::nullopt;
}

Result<crypto::SigningKey> Read(const StoredKey& stored) {
  auto key = crypto::SigningKey::FromPem(stored.algorithm, stored.private_pem);
  if (!key) {
    return std::unexpected(Wrap("signing key " + stored.kid + ": ", std::move(key.error())));
  }
  // Recomputes the id from the key itself, so a record whose id and PEM disagree stops the load
  // instead of entering the ring.
  if (key->kid() != stored.kid) {
    return Fail("signing key " + stored.kid + ": its key has the thumbprint " + key->kid(),
                ErrorKind::kMismatch);
  }
  return key;
}

Result<crypto::SigningKey> LoadOrMake(crypto::JwsAlgorithm algorithm, const KeyRing::ListKeys& list,
                                      const KeyRing::AddKey& add) {
  auto stored = list();
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Looking before generating means a new key is made only when the store has none for the
  // algorithm.
  if (auto found = Find(*stored, algorithm)) return Read(*found);
  auto made = crypto::SigningKey::Generate(algorithm);
  if (!made) return std::unexpected(std::move(made.error()));
  auto pem = made->PrivatePem();
  if (!pem) return std::unexpected(std::move(pem.error()));
  const auto added = add(StoredKey{made->kid(), algorithm, std::move(*pem)});
  if (added) return made;
  // Only a conflict means that another key is already there. Any other failure is returned, since
  // the key made here may not be stored and other replicas would not know it.
  if (added.error().kind != ErrorKind::kConflict) return std::unexpected(added.error());
  // Another replica stored its key first: that one is everybody's.
  auto again = list();
  if (!again) return std::unexpected(std::move(again.error()));
  // The key made above is dropped here in favour of the stored one. There is no further retry: if
  // the second listing has no such key either, the load fails.
  if (auto found = Find(*again, algorithm)) return Read(*found);
  return Fail("the store refused a signing key but holds none for its algorithm");
}

}  // namespace

KeyRing::KeyRing(std::vector<crypto::SigningKey> keys) : keys_(std::move(keys)) {
  // Addresses are taken only once keys_ has its final contents. Adding a key later could
  // reallocate the vector and leave all_ dangling.
  for (const crypto::SigningKey& key : keys_) all_.push_back(&key);
}

KeyRing::KeyRing(KeyRing&& other) noexcept : keys_(std::move(other.keys_)) {
  // A vector's move keeps its elements where they are, so the pointers stay good.
  all_ = std::move(other.all_);
}

Result<KeyRing> KeyRing::Load(std::span<const crypto::JwsAlgorithm> needed, const ListKeys& list,
                              const AddKey& add) {
  std::vector<crypto::JwsAlgorithm> algorithms(needed.begin(), needed.end());
  // Sorted so that unique removes every repeat: RS256, ES256, RS256 needs two keys, not three. The
  // ring's order thus follows the enum, not the caller.
  std::sort(algorithms.begin(), algorithms.end());
  algorithms.erase(std::unique(algorithms.begin(), algorithms.end()), algorithms.end());
  std::vector<crypto::SigningKey> keys;
  for (const crypto::JwsAlgorithm algorithm : algorithms) {
    auto key = LoadOrMake(algorithm, list, add);
    // The first failure abandons the ring, but keys already added stay in the store, and a later
    // Load finds them there.
    if (!key) return std::unexpected(std::move(key.error()));
    keys.push_back(std::move(*key));
  }
  return KeyRing(std::move(keys));
}

// The reference points into keys_, so it must not outlive the ring.
const crypto::SigningKey& KeyRing::For(crypto::JwsAlgorithm algorithm) const {
  for (const crypto::SigningKey& key : keys_) {
    if (key.algorithm() == algorithm) return key;
  }
  return keys_.front();  // Load was asked for every algorithm a client signs with
}

}  // namespace corvane::oidc
