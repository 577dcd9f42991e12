// EC2 COSE keys (RFC 9053 section 7.1.1): ECDSA public keys on P-256, P-384 and P-521.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "crypto/ossl.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {

class Ec2Key {
 public:
  // `key` is a COSE_Key map with kty 2 (EC2). Demands alg -7, -35 or -36 and the curve that
  // alg names (ES256: P-256, ES384: P-384, ES512: P-521), x and y as byte strings of exactly the
  // curve's coordinate size (32, 48, 66), and a point on the curve. Other labels are ignored.
  // Errors: kMalformed for a missing or ill-typed member, a wrong length or a point off the
  // curve; kUnsupported for another alg or curve, or a compressed point (y as a boolean);
  // kMismatch when kty is not 2.
  static Result<Ec2Key> FromCose(const cbor::Value& key);

  std::int64_t alg() const { return alg_; }
  std::int64_t curve() const { return curve_; }  // cose::kCrvP256, kCrvP384 or kCrvP521
  std::span<const std::uint8_t> x() const { return x_; }
  std::span<const std::uint8_t> y() const { return y_; }
  // 0x04 || x || y, the SEC 1 uncompressed point (what fido-u2f attestation signs).
  std::vector<std::uint8_t> UncompressedPoint() const;
  EVP_PKEY* pkey() const { return pkey_.get(); }

  // ECDSA with the alg's digest; `signature` is an ASN.1 DER ECDSA-Sig-Value.
  // A signature that does not verify is kBadSignature.
  Status Verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) const;

 private:
  Ec2Key() = default;

  std::int64_t alg_ = 0;
  std::int64_t curve_ = 0;
  std::vector<std::uint8_t> x_;
  std::vector<std::uint8_t> y_;
  crypto::EvpPkeyPtr pkey_;
};

}  // namespace corvane::webauthn
