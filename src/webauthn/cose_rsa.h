// RSA COSE keys (RFC 8230): public keys for PKCS #1 v1.5 and PSS signatures.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "crypto/ossl.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {

// Modulus sizes accepted: below 2048 bits RSA is too weak to trust, above OpenSSL's limit it
// cannot verify.
inline constexpr int kRsaMinModulusBits = 2048;
inline constexpr int kRsaMaxModulusBits = 16384;

class RsaKey {
 public:
  // `key` is a COSE_Key map with kty 3 (RSA). Demands alg -257, -258, -259, -65535 (PKCS #1
  // v1.5) or -37, -38, -39 (PSS); n and e as byte strings in the minimal big-endian form
  // RFC 8230 prescribes (no leading zero byte); n of kRsaMinModulusBits..kRsaMaxModulusBits
  // bits; e odd, at least 3 and at most 8 bytes. Other labels are ignored.
  // Errors: kMalformed for a missing or ill-typed member or a non-minimal or impossible
  // number; kUnsupported for another alg or a modulus size outside the range; kMismatch when
  // kty is not 3.
  static Result<RsaKey> FromCose(const cbor::Value& key);

  std::int64_t alg() const { return alg_; }
  std::span<const std::uint8_t> n() const { return n_; }  // modulus, big-endian, minimal
  std::span<const std::uint8_t> e() const { return e_; }  // public exponent, big-endian, minimal
  EVP_PKEY* pkey() const { return pkey_.get(); }

  // PKCS #1 v1.5 or PSS (salt length = digest length) as alg says. A signature that does not
  // verify is kBadSignature.
  Status Verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) const;

 private:
  RsaKey() = default;

  std::int64_t alg_ = 0;
  std::vector<std::uint8_t> n_;
  std::vector<std::uint8_t> e_;
  crypto::EvpPkeyPtr pkey_;
};

}  // namespace corvane::webauthn
