// OKP COSE keys: Ed25519 only, imported as a raw public key.
#include "webauthn/cose_okp.h"

#include <openssl/err.h>

#include <algorithm>
#include <string>

#include "webauthn/cose_algorithm.h"

namespace corvane::webauthn {
namespace {

// Turns a decoded COSE map into an Ed25519 public key and checks signatures with it. FromCose
// reads kty, alg, crv and x in that order and returns at the first one that fails, so a key it
// returns has passed all four checks and holds an imported OpenSSL key. Verify then passes that
// key and its stored alg to the shared verifier. FromCose's errors, its own or forwarded, carry
// one common prefix.
constexpr std::string_view kPrefix = "COSE OKP key: ";

std::unexpected<Error> Failure(const std::string& what, ErrorKind kind) {
  // Empties the thread's OpenSSL error queue, so that a later reader of the queue does not take
  // this failure for its own.
  ERR_clear_error();
  return Fail(std::string(kPrefix) + what, kind);
}

std::unexpected<Error> Wrapped(Error cause) {
  return std::unexpected(Wrap(std::string(kPrefix), std::move(cause)));
}

}  // namespace

Result<OkpKey> OkpKey::FromCose(const cbor::Value& key) {
  auto kty = key.GetInteger(cose::kLabelKty);
  if (!kty) return Wrapped(kty.error());
  if (*kty != cose::kKtyOkp) {
    return Failure("kty is " + std::to_string(*kty) + ", not 1", ErrorKind::kMismatch);
  }
  auto alg = key.GetInteger(cose::kLabelAlg);
  if (!alg) return Wrapped(alg.error());
  if (*alg != cose::kEdDsa) {
    return Failure("unsupported algorithm " + std::to_string(*alg), ErrorKind::kUnsupported);
  }
  auto crv = key.GetInteger(cose::kLabelCrv);
  if (!crv) return Wrapped(crv.error());
  if (*crv != cose::kCrvEd25519) {
    return Failure("unsupported curve " + std::to_string(*crv), ErrorKind::kUnsupported);
  }
  auto x = key.GetBytes(cose::kLabelX, 32);
  if (!x) return Wrapped(x.error());

  OkpKey out;
  out.alg_ = *alg;
  out.curve_ = *crv;
  // The copy has no bound of its own: it relies on the length of 32 given to GetBytes, which
  // equals the size of x_.
  std::copy(x->begin(), x->end(), out.x_.begin());
  // Ed25519 public keys are not validated on import; a bad point fails at verification.
  out.pkey_.reset(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, out.x_.data(), out.x_.size()));
  if (!out.pkey_) return Failure("OpenSSL refused the key", ErrorKind::kMalformed);
  return out;
}

Status OkpKey::Verify(std::span<const std::uint8_t> data,
                      std::span<const std::uint8_t> signature) const {
  return cose::VerifyWithAlg(pkey_.get(), alg_, data, signature);
}

}  // namespace corvane::webauthn
