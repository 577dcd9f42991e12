// EC2 COSE keys: checks against the alg/curve table, then an EVP_PKEY built from the point.
#include "webauthn/cose_ec2.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <string>

#include "webauthn/cose_algorithm.h"

namespace corvane::webauthn {
namespace {

struct Curve {
  std::int64_t alg;
  std::int64_t crv;
  const char* crv_name;    // for error texts
  const char* group_name;  // OpenSSL's
  std::size_t coordinate_size;
};

constexpr Curve kCurves[] = {
    {cose::kEs256, cose::kCrvP256, "P-256", "prime256v1", 32},
    {cose::kEs384, cose::kCrvP384, "P-384", "secp384r1", 48},
    {cose::kEs512, cose::kCrvP521, "P-521", "secp521r1", 66},
};

constexpr std::string_view kPrefix = "COSE EC2 key: ";

std::unexpected<Error> Failure(const std::string& what, ErrorKind kind) {
  ERR_clear_error();
  return Fail(std::string(kPrefix) + what, kind);
}

std::unexpected<Error> Wrapped(Error cause) {
  return std::unexpected(Wrap(std::string(kPrefix), std::move(cause)));
}

Result<crypto::EvpPkeyPtr> BuildKey(const Curve& curve, std::span<const std::uint8_t> point) {
  crypto::ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.group_name, 0) !=
          1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                       point.size()) != 1) {
    return Failure("cannot build key parameters", ErrorKind::kInternal);
  }
  crypto::ParamsPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
    return Failure("cannot set up key import", ErrorKind::kInternal);
  }
  EVP_PKEY* raw = nullptr;
  // Decoding the point already refuses one that is off the curve or has a coordinate at or
  // above the field prime; the quick check below says so again and refuses infinity. The full
  // check would also multiply by the group order to test subgroup membership, but P-256, P-384
  // and P-521 have cofactor 1: every point on the curve is in the group, and that
  // multiplication cost more than the ECDSA verification it guarded.
  if (EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return Failure("point is not on the curve", ErrorKind::kMalformed);
  }
  crypto::EvpPkeyPtr pkey(raw);
  crypto::EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) {
    return Failure("point is not on the curve", ErrorKind::kMalformed);
  }
  return pkey;
}

}  // namespace

Result<Ec2Key> Ec2Key::FromCose(const cbor::Value& key) {
  auto kty = key.GetInteger(cose::kLabelKty);
  if (!kty) return Wrapped(kty.error());
  if (*kty != cose::kKtyEc2) {
    return Failure("kty is " + std::to_string(*kty) + ", not 2", ErrorKind::kMismatch);
  }
  auto alg = key.GetInteger(cose::kLabelAlg);
  if (!alg) return Wrapped(alg.error());
  const Curve* curve = nullptr;
  for (const auto& c : kCurves) {
    if (c.alg == *alg) curve = &c;
  }
  if (curve == nullptr) {
    return Failure("unsupported algorithm " + std::to_string(*alg), ErrorKind::kUnsupported);
  }
  auto crv = key.GetInteger(cose::kLabelCrv);
  if (!crv) return Wrapped(crv.error());
  if (*crv != curve->crv) {
    return Failure(std::string(cose::AlgorithmName(*alg)) + " needs curve " + curve->crv_name +
                       ", not curve " + std::to_string(*crv),
                   ErrorKind::kUnsupported);
  }
  auto x = key.GetBytes(cose::kLabelX, curve->coordinate_size);
  if (!x) return Wrapped(x.error());
  const cbor::Value* y_value = key.Find(cose::kLabelY);
  if (y_value != nullptr && y_value->AsBool()) {
    // RFC 9053 allows a sign bit for a compressed point; WebAuthn keys are uncompressed.
    return Failure("compressed points are not supported", ErrorKind::kUnsupported);
  }
  auto y = key.GetBytes(cose::kLabelY, curve->coordinate_size);
  if (!y) return Wrapped(y.error());

  Ec2Key out;
  out.alg_ = *alg;
  out.curve_ = curve->crv;
  out.x_.assign(x->begin(), x->end());
  out.y_.assign(y->begin(), y->end());
  auto pkey = BuildKey(*curve, out.UncompressedPoint());
  if (!pkey) return std::unexpected(pkey.error());
  out.pkey_ = std::move(*pkey);
  return out;
}

std::vector<std::uint8_t> Ec2Key::UncompressedPoint() const {
  std::vector<std::uint8_t> point;
  point.reserve(1 + x_.size() + y_.size());
  point.push_back(0x04);
  point.insert(point.end(), x_.begin(), x_.end());
  point.insert(point.end(), y_.begin(), y_.end());
  return point;
}

Status Ec2Key::Verify(std::span<const std::uint8_t> data,
                      std::span<const std::uint8_t> signature) const {
  return cose::VerifyWithAlg(pkey_.get(), alg_, data, signature);
}

}  // namespace corvane::webauthn
