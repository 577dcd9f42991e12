// A token signing key: made once, kept as PKCS#8 PEM in the store so every replica signs with
// the same key, and published as a JWK (RFC 7517) whose kid is its RFC 7638 thumbprint.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace corvane::crypto {

// The JWS algorithms tokens are signed with (RFC 7518 section 3.1). RS256 is the one every
// OpenID Connect relying party must accept; ES256 is shorter and faster where a client takes it.
enum class JwsAlgorithm { kRS256, kES256 };

std::string_view JwsAlgorithmName(JwsAlgorithm algorithm);
// "RS256" or "ES256"; anything else is kUnsupported.
Result<JwsAlgorithm> JwsAlgorithmFromName(std::string_view name);

// The public half as a JWK's members, each already base64url without padding.
struct PublicJwk {
  std::string kty;        // "RSA" or "EC"
  std::string n, e;       // RSA
  std::string crv, x, y;  // EC (P-256)
};

class SigningKey {
 public:
  // A new key: RSA with a 2048-bit modulus for RS256, P-256 for ES256.
  static Result<SigningKey> Generate(JwsAlgorithm algorithm);
  // A key as PrivatePem wrote it; kMalformed unless it is a key of the algorithm's type.
  static Result<SigningKey> FromPem(JwsAlgorithm algorithm, std::string_view pem);

  JwsAlgorithm algorithm() const { return algorithm_; }
  const PublicJwk& jwk() const { return jwk_; }
  // RFC 7638: base64url SHA-256 of the required members in lexicographic order.
  const std::string& kid() const { return kid_; }

  // Unencrypted PKCS#8: the store's file mode or the database's access control protects it.
  Result<std::string> PrivatePem() const;
  // The JWS signature of `data`: PKCS#1 v1.5 for RS256, R || S of 32 bytes each for ES256
  // (RFC 7518 section 3.4), never the DER form OpenSSL gives.
  Result<std::vector<std::uint8_t>> Sign(std::span<const std::uint8_t> data) const;
  // Whether `signature`, in Sign's form, is this key's over `data` (kBadSignature if not).
  Status Verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) const;

 private:
  struct KeyFree {
    void operator()(evp_pkey_st* key) const noexcept;
  };
  using KeyPtr = std::unique_ptr<evp_pkey_st, KeyFree>;

  SigningKey(JwsAlgorithm algorithm, KeyPtr key, PublicJwk jwk, std::string kid);
  static Result<SigningKey> From(JwsAlgorithm algorithm, KeyPtr key);

  JwsAlgorithm algorithm_;
  KeyPtr key_;
  PublicJwk jwk_;
  std::string kid_;
};

// The thumbprint of RFC 7638 section 3 over the members of `jwk` its kty requires.
Result<std::string> JwkThumbprint(const PublicJwk& jwk);

// The JWK Set entry of a key: {"alg","crv"/"e","kid","kty","n"/"x",...,"use":"sig"}, members
// in byte order. Every value is base64url or a fixed name, so none needs escaping.
std::string PublicJwkJson(const SigningKey& key);

}  // namespace corvane::crypto
