// RSA COSE keys: number checks, then an EVP_PKEY built from n and e.
#include "webauthn/cose_rsa.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <string>

#include "webauthn/cose_algorithm.h"

namespace corvane::webauthn {
namespace {

// Turns a decoded COSE map into an RSA public key and checks signatures with it. FromCose settles
// the type and algorithm first, then the form and size of n and e, and only then has BuildKey make
// the OpenSSL key from the checked numbers. The number checks depend on their order, since
// BitLength needs a non-empty input without a leading zero. Verify uses the stored key with the
// stored alg, so the algorithm is fixed when the key is read.
constexpr std::int64_t kAlgorithms[] = {cose::kRs256, cose::kRs384, cose::kRs512, cose::kRs1,
                                        cose::kPs256, cose::kPs384, cose::kPs512};

constexpr std::string_view kPrefix = "COSE RSA key: ";

std::unexpected<Error> Failure(const std::string& what, ErrorKind kind) {
  ERR_clear_error();
  return Fail(std::string(kPrefix) + what, kind);
}

std::unexpected<Error> Wrapped(Error cause) {
  return std::unexpected(Wrap(std::string(kPrefix), std::move(cause)));
}

// Counts eight bits for each byte after the first, then the significant bits of the first. With
// 256 bytes, a top byte of 0x80 gives 255 * 8 + 8 = 2048 and 0x7f gives 2047. The input must not
// be empty, because size() - 1 would wrap and minimal[0] would not exist.
int BitLength(std::span<const std::uint8_t> minimal) {
  int bits = static_cast<int>(minimal.size() - 1) * 8;
  for (std::uint8_t top = minimal[0]; top != 0; top >>= 1) ++bits;
  return bits;
}

// Builds a public-only key from big-endian numbers. Failures while preparing the import are
// kInternal; only a refusal of the numbers themselves is kMalformed.
Result<crypto::EvpPkeyPtr> BuildKey(std::span<const std::uint8_t> n,
                                    std::span<const std::uint8_t> e) {
  crypto::BignumPtr bn_n(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
  crypto::BignumPtr bn_e(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr));
  crypto::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1) {
    return Failure("cannot build key parameters", ErrorKind::kInternal);
  }
  // The builder refers to bn_n and bn_e until this call copies their values, so both must still be
  // alive here.
  crypto::ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
    return Failure("cannot set up key import", ErrorKind::kInternal);
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return Failure("OpenSSL refused the key", ErrorKind::kMalformed);
  }
  // EVP_PKEY_fromdata hands over ownership of raw, and the smart pointer takes it on here.
  return crypto::EvpPkeyPtr(raw);
}

}  // namespace

Result<RsaKey> RsaKey::FromCose(const cbor::Value& key) {
  auto kty = key.GetInteger(cose::kLabelKty);
  if (!kty) return Wrapped(kty.error());
  if (*kty != cose::kKtyRsa) {
    return Failure("kty is " + std::to_string(*kty) + ", not 3", ErrorKind::kMismatch);
  }
  auto alg = key.GetInteger(cose::kLabelAlg);
  if (!alg) return Wrapped(alg.error());
  bool known = false;
  for (auto a : kAlgorithms) known = known || a == *alg;
  if (!known) {
    return Failure("unsupported algorithm " + std::to_string(*alg), ErrorKind::kUnsupported);
  }
  auto n = key.GetBytes(cose::kLabelN);
  if (!n) return Wrapped(n.error());
  auto e = key.GetBytes(cose::kLabelE);
  if (!e) return Wrapped(e.error());
  if (n->empty() || (*n)[0] == 0) {
    return Failure("modulus is empty or has a leading zero byte", ErrorKind::kMalformed);
  }
  if (const int bits = BitLength(*n); bits < kRsaMinModulusBits || bits > kRsaMaxModulusBits) {
    return Failure("modulus of " + std::to_string(bits) + " bits is not supported",
                   ErrorKind::kUnsupported);
  }
  // In big-endian form the last byte holds the lowest bit. A product of odd primes is odd, so an
  // even modulus cannot be a usable one.
  if ((n->back() & 1) == 0) return Failure("modulus is even", ErrorKind::kMalformed);
  if (e->empty() || (*e)[0] == 0) {
    return Failure("exponent is empty or has a leading zero byte", ErrorKind::kMalformed);
  }
  // OpenSSL verifies with exponents of at most 64 bits; 65537 is what authenticators use.
  if (e->size() > 8 || (e->back() & 1) == 0 || (e->size() == 1 && (*e)[0] < 3)) {
    // The bytes 01 00 01 (65537) and the single byte 03 pass; 01, 02 and any nine-byte exponent
    // end here.
    return Failure("exponent must be odd, at least 3 and at most 8 bytes", ErrorKind::kMalformed);
  }

  RsaKey out;
  out.alg_ = *alg;
  out.n_.assign(n->begin(), n->end());
  out.e_.assign(e->begin(), e->end());
  auto pkey = BuildKey(out.n_, out.e_);
  // Forwarded without Wrapped, since BuildKey's errors already carry the prefix.
  if (!pkey) return std::unexpected(pkey.error());
  out.pkey_ = std::move(*pkey);
  return out;
}

Status RsaKey::Verify(std::span<const std::uint8_t> data,
                      std::span<const std::uint8_t> signature) const {
  return cose::VerifyWithAlg(pkey_.get(), alg_, data, signature);
}

}  // namespace corvane::webauthn
