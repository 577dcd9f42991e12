// Owning handles for OpenSSL objects. Every deleter lives here, so each module frees a given
// type the same way and no raw handle outlives an early return.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <memory>

namespace corvane::crypto {

struct OsslFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
  void operator()(EVP_MD* p) const noexcept { EVP_MD_free(p); }
  void operator()(X509* p) const noexcept { X509_free(p); }
  void operator()(STACK_OF(X509) * p) const noexcept { sk_X509_pop_free(p, X509_free); }
  void operator()(BIGNUM* p) const noexcept { BN_free(p); }
  void operator()(BIO* p) const noexcept { BIO_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};

template <typename T>
using OsslPtr = std::unique_ptr<T, OsslFree>;

using EvpPkeyPtr = OsslPtr<EVP_PKEY>;
using EvpPkeyCtxPtr = OsslPtr<EVP_PKEY_CTX>;
using EvpMdCtxPtr = OsslPtr<EVP_MD_CTX>;
using EvpMdPtr = OsslPtr<EVP_MD>;
using X509Ptr = OsslPtr<X509>;
using X509StackPtr = OsslPtr<STACK_OF(X509)>;  // frees the certificates it holds too
using BignumPtr = OsslPtr<BIGNUM>;
using BioPtr = OsslPtr<BIO>;
using ParamBldPtr = OsslPtr<OSSL_PARAM_BLD>;
using ParamsPtr = OsslPtr<OSSL_PARAM>;

}  // namespace corvane::crypto
