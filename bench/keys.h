// Software credential keys for the benchmarks: one key pair per COSE algorithm, its COSE_Key
// encoding, and signatures made the way an authenticator makes them.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ossl.h"
#include "webauthn/cose_algorithm.h"

namespace corvane::bench {

using Bytes = std::vector<std::uint8_t>;

// Generates a key pair for a COSE algorithm, encodes its public half as a COSE_Key and signs data
// with its private half. The small CBOR helpers append to a caller's buffer, so an encoding is
// built front to back: a map head first, then each label followed by its value. A SoftwareKey
// fixes algorithm and key pair at construction, so what Sign returns verifies against the CoseKey
// of the same object.
inline void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// A CBOR head for major types 2 (bytes) and 3 (text), lengths below 65536.
inline void Head(Bytes& out, std::uint8_t major, std::size_t n) {
  // The shortest head is chosen: 32 bytes of major type 2 give 0x58 0x20, while 300 give 0x59 0x01
  // 0x2C.
  if (n < 24) {
    out.push_back(static_cast<std::uint8_t>(major << 5 | n));
  } else if (n < 256) {
    out.push_back(static_cast<std::uint8_t>(major << 5 | 24));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(static_cast<std::uint8_t>(major << 5 | 25));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
}

inline void ByteString(Bytes& out, const Bytes& b) {
  Head(out, 2, b.size());
  Append(out, b);
}

// A negative or small CBOR integer, as COSE labels and algorithm numbers are.
inline void Int(Bytes& out, std::int64_t v) {
  // CBOR stores a negative v as -1 - v under major type 1: -7 becomes 6 and the single byte 0x26,
  // -257 becomes 256 and 0x39 0x01 0x00. Only two bytes are written at most, so that stored number
  // must stay below 65536.
  const std::uint64_t u =
      v < 0 ? static_cast<std::uint64_t>(-1 - v) : static_cast<std::uint64_t>(v);
  const std::uint8_t major = v < 0 ? 1 : 0;
  if (u < 24) {
    out.push_back(static_cast<std::uint8_t>(major << 5 | u));
  } else if (u < 256) {
    out.push_back(static_cast<std::uint8_t>(major << 5 | 24));
    out.push_back(static_cast<std::uint8_t>(u));
  } else {
    out.push_back(static_cast<std::uint8_t>(major << 5 | 25));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u));
  }
}

inline Bytes BnBytes(const EVP_PKEY* key, const char* param) {
  BIGNUM* bn = nullptr;
  // With bn null on entry, OpenSSL allocates the number, and it is freed here after copying.
  if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) throw std::runtime_error("key parameter");
  // The minimal length leaves no leading zero bytes: an exponent of 65537 comes out as 01 00 01.
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

class SoftwareKey {
 public:
  explicit SoftwareKey(std::int64_t alg) : alg_(alg) {
    switch (alg) {
      case webauthn::cose::kEs256: key_.reset(EVP_EC_gen("P-256")); break;
      case webauthn::cose::kRs256:
      // Both RSA algorithms use the same kind of key; they differ in the padding Sign picks and
      // the algorithm number in CoseKey.
      case webauthn::cose::kPs256: key_.reset(EVP_RSA_gen(2048)); break;
      case webauthn::cose::kEdDsa:
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        break;
      default: throw std::runtime_error("no software key for this algorithm");
    }
    if (!key_) throw std::runtime_error("key generation failed");
  }

  std::int64_t alg() const { return alg_; }

  // The COSE_Key map with its labels in canonical order (kty, alg, then the negative labels).
  Bytes CoseKey() const {
    Bytes out;
    if (alg_ == webauthn::cose::kEs256) {
      // An uncompressed P-256 point is the byte 0x04, then 32 bytes of x and 32 of y, which is why
      // the slices below start at 1 and 33.
      Bytes point(65);
      std::size_t len = 0;
      EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                      point.size(), &len);
      // Five pairs, opening with kty 2 (EC2) and label 3, whose value is the algorithm that
      // follows.
      out = {0xA5, 0x01, 0x02, 0x03};
      Int(out, alg_);
      // Label -1 (0x20) names curve 1, P-256; labels -2 (0x21) and -3 (0x22) carry x and y.
      Append(out, {0x20, 0x01, 0x21});
      ByteString(out, Bytes(point.begin() + 1, point.begin() + 33));
      out.push_back(0x22);
      ByteString(out, Bytes(point.begin() + 33, point.end()));
    } else if (alg_ == webauthn::cose::kEdDsa) {
      Bytes x(32);
      std::size_t len = x.size();
      EVP_PKEY_get_raw_public_key(key_.get(), x.data(), &len);
      out = {0xA4, 0x01, 0x01, 0x03};
      Int(out, alg_);
      Append(out, {0x20, 0x06, 0x21});
      ByteString(out, x);
    } else {
      // For kty 3 (RSA) the same negative labels mean something else: -1 is the modulus and -2 the
      // exponent.
      out = {0xA4, 0x01, 0x03, 0x03};
      Int(out, alg_);
      out.push_back(0x20);
      ByteString(out, BnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_N));
      out.push_back(0x21);
      ByteString(out, BnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_E));
    }
    return out;
  }

  Bytes Sign(const Bytes& data) const {
    crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // Ed25519 hashes internally, so OpenSSL requires a null digest for it.
    const EVP_MD* md = alg_ == webauthn::cose::kEdDsa ? nullptr : EVP_sha256();
    if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key_.get()) != 1)
      throw std::runtime_error("sign init");
    if (alg_ == webauthn::cose::kPs256) {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
      EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256());
    }
    // The first call only reports an upper bound. An ECDSA signature is DER and its length varies,
    // so the second call sets the real length and the buffer is cut to it.
    std::size_t len = 0;
    EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size());
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1)
      throw std::runtime_error("sign");
    sig.resize(len);
    return sig;
  }

 private:
  std::int64_t alg_;
  crypto::EvpPkeyPtr key_;
};

}  // namespace corvane::bench
