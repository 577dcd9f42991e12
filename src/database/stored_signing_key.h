// A token signing key as the store keeps it, so that every replica signs with the same key.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::database {

struct StoredSigningKey {
  std::string kid;          // the key's RFC 7638 thumbprint
  std::string alg;          // the JWS algorithm's name ("RS256", "ES256"); one key per algorithm
  std::string private_pem;  // unencrypted PKCS#8
  std::int64_t created_at = 0;  // Unix seconds

  bool operator==(const StoredSigningKey&) const = default;
};

}  // namespace corvane::database
