// A credential public key as a COSE_Key: dispatch on kty to the EC2, RSA and OKP families, and
// what attestation and assertion checks need from any of them.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "common/error.h"
#include "webauthn/cbor/value.h"
#include "webauthn/cose_algorithm.h"
#include "webauthn/cose_ec2.h"
#include "webauthn/cose_okp.h"
#include "webauthn/cose_rsa.h"

namespace corvane::webauthn {

class CoseKey {
 public:
  // One CBOR item spanning the whole input (the strict reader's rules), then FromCbor.
  static Result<CoseKey> Parse(std::span<const std::uint8_t> cose_key);
  // `key` must be a map with an integer kty of 1 (OKP), 2 (EC2) or 3 (RSA); the family then
  // checks the rest (see Ec2Key, RsaKey, OkpKey). Errors: kMalformed for a non-map or a missing
  // or ill-typed kty, kUnsupported for another kty; otherwise the family's error.
  static Result<CoseKey> FromCbor(const cbor::Value& key);

  std::int64_t kty() const;  // cose::kKtyOkp, kKtyEc2 or kKtyRsa
  std::int64_t alg() const;  // the key's COSE algorithm, always one VerifyWithAlg knows
  EVP_PKEY* pkey() const;

  // The family, or nullptr when the key is of another one.
  const Ec2Key* ec2() const { return std::get_if<Ec2Key>(&key_); }
  const RsaKey* rsa() const { return std::get_if<RsaKey>(&key_); }
  const OkpKey* okp() const { return std::get_if<OkpKey>(&key_); }

  // Whether `other` (a certificate's key, say) is this same public key: same type, same
  // parameters. Keys of different types are never the same.
  bool SamePublicKey(const EVP_PKEY* other) const;

  // Verifies with the key's own alg. A signature that does not verify is kBadSignature.
  Status Verify(std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature) const;

 private:
  using Family = std::variant<Ec2Key, RsaKey, OkpKey>;
  explicit CoseKey(Family key) : key_(std::move(key)) {}

  Family key_;
};

}  // namespace corvane::webauthn
