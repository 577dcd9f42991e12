// Signature verification by COSE algorithm number: one table row per algorithm, one EVP path.
#include "webauthn/cose_algorithm.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <string>

#include "crypto/ossl.h"

namespace corvane::webauthn::cose {
namespace {

enum class Family { kEcdsa, kRsaPkcs1, kRsaPss, kEd25519 };

struct Algorithm {
  std::int64_t alg;
  std::string_view name;
  Family family;
  const char* digest;  // OpenSSL digest name; null for EdDSA, which hashes internally
};

constexpr Algorithm kAlgorithms[] = {
    {kEs256, "ES256", Family::kEcdsa, "SHA256"},    {kEs384, "ES384", Family::kEcdsa, "SHA384"},
    {kEs512, "ES512", Family::kEcdsa, "SHA512"},    {kRs256, "RS256", Family::kRsaPkcs1, "SHA256"},
    {kRs384, "RS384", Family::kRsaPkcs1, "SHA384"}, {kRs512, "RS512", Family::kRsaPkcs1, "SHA512"},
    {kRs1, "RS1", Family::kRsaPkcs1, "SHA1"},       {kPs256, "PS256", Family::kRsaPss, "SHA256"},
    {kPs384, "PS384", Family::kRsaPss, "SHA384"},   {kPs512, "PS512", Family::kRsaPss, "SHA512"},
    {kEdDsa, "EdDSA", Family::kEd25519, nullptr},
};

const Algorithm* Lookup(std::int64_t alg) {
  for (const auto& a : kAlgorithms) {
    if (a.alg == alg) return &a;
  }
  return nullptr;
}

bool KeyFits(const EVP_PKEY* key, Family family) {
  switch (family) {
    case Family::kEcdsa: return EVP_PKEY_is_a(key, "EC") == 1;
    case Family::kRsaPkcs1: return EVP_PKEY_is_a(key, "RSA") == 1;
    case Family::kRsaPss:
      return EVP_PKEY_is_a(key, "RSA") == 1 || EVP_PKEY_is_a(key, "RSA-PSS") == 1;
    case Family::kEd25519: return EVP_PKEY_is_a(key, "ED25519") == 1;
  }
  return false;
}

std::unexpected<Error> Internal(const std::string& what) {
  ERR_clear_error();
  return Fail("signature verification: " + what, ErrorKind::kInternal);
}

}  // namespace

std::string_view AlgorithmName(std::int64_t alg) {
  const Algorithm* a = Lookup(alg);
  return a == nullptr ? std::string_view() : a->name;
}

Status VerifyWithAlg(EVP_PKEY* key, std::int64_t alg, std::span<const std::uint8_t> data,
                     std::span<const std::uint8_t> signature) {
  const Algorithm* a = Lookup(alg);
  if (a == nullptr) {
    return Fail("unsupported COSE algorithm " + std::to_string(alg), ErrorKind::kUnsupported);
  }
  if (key == nullptr || !KeyFits(key, a->family)) {
    return Fail("the key does not fit COSE algorithm " + std::string(a->name),
                ErrorKind::kMismatch);
  }
  crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return Internal("out of memory");
  EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
  if (EVP_DigestVerifyInit_ex(ctx.get(), &pctx, a->digest, nullptr, nullptr, key, nullptr) != 1) {
    return Internal("cannot set up " + std::string(a->name));
  }
  if (a->family == Family::kRsaPkcs1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) {
    return Internal("cannot select PKCS #1 v1.5 padding");
  }
  if (a->family == Family::kRsaPss &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, a->digest, nullptr) != 1 ||
       // RFC 8230: the salt is as long as the digest; verification insists on exactly that.
       EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return Internal("cannot select PSS padding");
  }
  // EVP_DigestVerify takes no null pointers even for empty input.
  static constexpr std::uint8_t kEmpty = 0;
  const int rc =
      EVP_DigestVerify(ctx.get(), signature.empty() ? &kEmpty : signature.data(), signature.size(),
                       data.empty() ? &kEmpty : data.data(), data.size());
  if (rc != 1) {
    // 0 is a wrong signature; a negative value is one OpenSSL could not even decode (bad DER,
    // wrong length). Both are the sender's fault and read the same to the caller.
    ERR_clear_error();
    return Fail("signature does not verify", ErrorKind::kBadSignature);
  }
  return {};
}

}  // namespace corvane::webauthn::cose
