// OKP COSE keys (RFC 9053 section 7.2): Ed25519 public keys for EdDSA.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/error.h"
#include "crypto/ossl.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {

class OkpKey {
 public:
  // `key` is a COSE_Key map with kty 1 (OKP). Demands alg -8 (EdDSA), crv 6 (Ed25519) and x as
  // a byte string of exactly 32 bytes. Other labels are ignored.
  // Errors: kMalformed for a missing or ill-typed member or a wrong length; kUnsupported for
  // another alg or curve (Ed448, X25519, ...); kMismatch when kty is not 1.
  static Result<OkpKey> FromCose(const cbor::Value& key);

  std::int64_t alg() const { return alg_; }
  std::int64_t curve() const { return curve_; }  // cose::kCrvEd25519
  std::span<const std::uint8_t> x() const { return x_; }
  EVP_PKEY* pkey() const { return pkey_.get(); }

  // Ed25519 (RFC 8032) over the data itself. A signature that does not verify is kBadSignature.
  Status Verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) const;

 private:
  OkpKey() = default;

  std::int64_t alg_ = 0;
  std::int64_t curve_ = 0;
  std::array<std::uint8_t, 32> x_{};
  crypto::EvpPkeyPtr pkey_;
};

}  // namespace corvane::webauthn
