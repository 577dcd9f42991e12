// COSE_Key dispatch by key type.
#include "webauthn/cose_key.h"

#include <string>

#include "webauthn/cbor/reader.h"

namespace corvane::webauthn {
// Wraps one of several key classes behind a common interface. Parse decodes the bytes and hands
// the value to FromCbor, which picks the class by key type; later calls are forwarded with
// std::visit to whichever key is held.
Result<CoseKey> CoseKey::Parse(std::span<const std::uint8_t> cose_key) {
  auto value = cbor::Read(cose_key);
  if (!value) return std::unexpected(Wrap("COSE key: ", value.error().ToError()));
  return FromCbor(*value);
}

Result<CoseKey> CoseKey::FromCbor(const cbor::Value& key) {
  if (!key.is_map()) return Fail("COSE key: not a CBOR map", ErrorKind::kMalformed);
  auto kty = key.GetInteger(cose::kLabelKty);
  if (!kty) return std::unexpected(Wrap("COSE key: ", kty.error()));
  switch (*kty) {
    case cose::kKtyEc2: {
      auto ec2 = Ec2Key::FromCose(key);
      // Passed on unwrapped, since Ec2Key puts its own "COSE EC2 key: " prefix on errors.
      if (!ec2) return std::unexpected(ec2.error());
      return CoseKey(std::move(*ec2));
    }
    case cose::kKtyRsa: {
      auto rsa = RsaKey::FromCose(key);
      if (!rsa) return std::unexpected(rsa.error());
      return CoseKey(std::move(*rsa));
    }
    case cose::kKtyOkp: {
      auto okp = OkpKey::FromCose(key);
      if (!okp) return std::unexpected(okp.error());
      return CoseKey(std::move(*okp));
    }
    default:
      return Fail("COSE key: unsupported key type " + std::to_string(*kty),
                  ErrorKind::kUnsupported);
  }
}

// Derived from which alternative is held. OKP is the fallthrough, so a further key type needs its
// own test before the last return.
std::int64_t CoseKey::kty() const {
  if (ec2() != nullptr) return cose::kKtyEc2;
  if (rsa() != nullptr) return cose::kKtyRsa;
  return cose::kKtyOkp;
}

std::int64_t CoseKey::alg() const {
  return std::visit([](const auto& k) { return k.alg(); }, key_);
}

// The pointer is borrowed: callers must not free it or use it after this key is gone.
EVP_PKEY* CoseKey::pkey() const {
  return std::visit([](const auto& k) { return k.pkey(); }, key_);
}

bool CoseKey::SamePublicKey(const EVP_PKEY* other) const {
  // EVP_PKEY_eq can return negative values, for example for differing key types, so only exactly 1
  // counts as equal.
  return other != nullptr && EVP_PKEY_eq(pkey(), other) == 1;
}

Status CoseKey::Verify(std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> signature) const {
  return std::visit([&](const auto& k) { return k.Verify(data, signature); }, key_);
}

}  // namespace corvane::webauthn
