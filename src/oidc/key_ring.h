// The provider's signing keys, one per algorithm its clients sign with, shared by every replica
// through the store: loaded at start, or made by whichever replica comes first.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "crypto/signing_key.h"

namespace corvane::oidc {

// A key as the store keeps it.
struct StoredKey {
  std::string kid;
  crypto::JwsAlgorithm algorithm = crypto::JwsAlgorithm::kRS256;
  std::string private_pem;
};

class KeyRing {
 public:
  // Every stored key.
  using ListKeys = std::function<Result<std::vector<StoredKey>>()>;
  // Stores a new key; kConflict when a key of its algorithm is there already (another replica
  // made one meanwhile), which is then read back instead.
  using AddKey = std::function<Status(const StoredKey&)>;

  // A key for each of `needed`: the stored one, or a new one stored first. A stored key that
  // does not read as its algorithm's fails the start rather than being replaced, since tokens
  // signed with it may still be in use.
  static Result<KeyRing> Load(std::span<const crypto::JwsAlgorithm> needed, const ListKeys& list,
                              const AddKey& add);

  // The key for `algorithm`; one of Load's `needed`.
  const crypto::SigningKey& For(crypto::JwsAlgorithm algorithm) const;
  // Every key, for the key set and for checking a token of ours.
  std::span<const crypto::SigningKey* const> All() const { return all_; }

  KeyRing(KeyRing&& other) noexcept;
  KeyRing& operator=(KeyRing&&) = delete;
  KeyRing(const KeyRing&) = delete;

 private:
  explicit KeyRing(std::vector<crypto::SigningKey> keys);

  std::vector<crypto::SigningKey> keys_;
  std::vector<const crypto::SigningKey*> all_;
};

}  // namespace corvane::oidc
