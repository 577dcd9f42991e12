// Keys through OpenSSL 3's EVP interface only: generation, PKCS#8 PEM in and out, the public
// parameters read back as big-endian integers, and signing with SHA-256.
#include "crypto/signing_key.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/ossl.h"

namespace corvane::crypto {
namespace {

// Generate and FromPem both end in From, which reads the public parameters back out of the private
// key and hashes them into the kid, so the three belong together. RS256 and ES256 share one path
// for signing and one for verifying; ES256 alone adds a conversion, because OpenSSL handles ECDSA
// signatures as DER while a JWS carries two fixed-width integers.
constexpr int kRsaBits = 2048;
// Also the width of r and s, as the order of P-256 has 256 bits like its field; an ES256 signature
// is therefore 64 bytes.
constexpr int kP256CoordinateBytes = 32;

// OpenSSL's error queue belongs to the thread, so entries left behind could be taken for the cause
// of a later, unrelated failure.
std::unexpected<Error> OpenSslFailure(std::string what) {
  ERR_clear_error();
  return Fail(std::move(what));
}

std::string Base64Url(std::span<const std::uint8_t> bytes) {
  return EncodeBase64(bytes, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
}

// A big-endian integer parameter of the key, at least `width` bytes (zero-padded on the
// left), as RFC 7518 wants for EC coordinates; 0 keeps its minimal length (RSA n and e).
Result<std::string> IntegerParameter(const EVP_PKEY* key, const char* name, int width) {
  // Left null so that OpenSSL allocates the number; it is then ours to free, which `number` does.
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    return OpenSslFailure(std::string("reading the key's ") + name + " failed");
  }
  const BignumPtr number(raw);
  // The RSA exponent 65537 with width 0 takes 3 bytes, 01 00 01, and becomes "AQAB". A P-256
  // coordinate that happens to need only 31 bytes is padded to 32.
  const int length = std::max(BN_num_bytes(number.get()), width);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (BN_bn2binpad(number.get(), bytes.data(), length) != length) {
    return OpenSslFailure(std::string("encoding the key's ") + name + " failed");
  }
  return Base64Url(bytes);
}

Result<PublicJwk> PublicMembers(JwsAlgorithm algorithm, const EVP_PKEY* key) {
  PublicJwk jwk;
  std::optional<Error> failure;
  if (algorithm == JwsAlgorithm::kRS256) {
    jwk.kty = "RSA";
    Take(IntegerParameter(key, OSSL_PKEY_PARAM_RSA_N, 0), jwk.n, failure);
    Take(IntegerParameter(key, OSSL_PKEY_PARAM_RSA_E, 0), jwk.e, failure);
  } else {
    jwk.kty = "EC";
    jwk.crv = "P-256";
    Take(IntegerParameter(key, OSSL_PKEY_PARAM_EC_PUB_X, kP256CoordinateBytes), jwk.x, failure);
    Take(IntegerParameter(key, OSSL_PKEY_PARAM_EC_PUB_Y, kP256CoordinateBytes), jwk.y, failure);
  }
  // One unreadable member fails the whole key, since a half-filled JWK would give a thumbprint
  // that matches nothing.
  if (failure) return std::unexpected(std::move(*failure));
  return jwk;
}

// Whether `key` is of the type and size `algorithm` signs with.
bool Fits(JwsAlgorithm algorithm, const EVP_PKEY* key) {
  if (algorithm == JwsAlgorithm::kRS256) {
    // RSA keys above the generated size are accepted, smaller ones refused. A key restricted to
    // RSA-PSS is a separate type in OpenSSL and does not count as "RSA".
    return EVP_PKEY_is_a(key, "RSA") == 1 && EVP_PKEY_get_bits(key) >= kRsaBits;
  }
  char group[32] = {};
  std::size_t group_length = 0;
  // The type alone is not enough: a P-384 key is "EC" as well, and PublicMembers would label it
  // P-256. OpenSSL knows P-256 by the name prime256v1.
  return EVP_PKEY_is_a(key, "EC") == 1 &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                        &group_length) == 1 &&
         std::string_view(group, group_length) == "prime256v1";
}

// ECDSA's DER SEQUENCE { r, s } as the fixed-width R || S a JWS carries.
Result<std::vector<std::uint8_t>> RawEcdsaSignature(std::span<const std::uint8_t> der) {
  // d2i_ECDSA_SIG moves the pointer it is given past what it read, hence a separate cursor.
  const unsigned char* cursor = der.data();
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (parsed == nullptr) return OpenSslFailure("reading the ECDSA signature failed");
  const std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(parsed, ECDSA_SIG_free);
  std::vector<std::uint8_t> raw(2 * kP256CoordinateBytes);
  // DER stores integers without leading zeros, so an r of 31 bytes must be padded to 32 or s would
  // start one byte early. BN_bn2binpad returns -1 for a number too large for the width, and this
  // counts as failure.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), kP256CoordinateBytes) !=
          kP256CoordinateBytes ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + kP256CoordinateBytes,
                   kP256CoordinateBytes) != kP256CoordinateBytes) {
    return OpenSslFailure("encoding the ECDSA signature failed");
  }
  return raw;
}

// R || S back to the DER SEQUENCE OpenSSL verifies; nothing for a signature of another width.
std::optional<std::vector<std::uint8_t>> DerEcdsaSignature(std::span<const std::uint8_t> raw) {
  // Must come first: the two reads below take 32 bytes each from `raw` with no check of their own.
  if (raw.size() != 2 * kP256CoordinateBytes) return std::nullopt;
  const std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(ECDSA_SIG_new(),
                                                                        ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(raw.data(), kP256CoordinateBytes, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + kP256CoordinateBytes, kP256CoordinateBytes, nullptr);
  // ECDSA_SIG_set0 stands last in the condition, so ownership moves only when everything before it
  // succeeded. In the failure branch r and s are still ours, and BN_free accepts null for one that
  // was never made.
  if (!signature || r == nullptr || s == nullptr ||
      ECDSA_SIG_set0(signature.get(), r, s) != 1) {  // takes r and s on success
    BN_free(r);
    BN_free(s);
    ERR_clear_error();
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  // Given a null `der`, i2d_ECDSA_SIG allocates the buffer itself, which is why it is copied and
  // then released with OPENSSL_free.
  const int length = i2d_ECDSA_SIG(signature.get(), &der);
  if (length <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string_view JwsAlgorithmName(JwsAlgorithm algorithm) {
  return algorithm == JwsAlgorithm::kRS256 ? "RS256" : "ES256";
}

Result<JwsAlgorithm> JwsAlgorithmFromName(std::string_view name) {
  // Names match by exact spelling, so "rs256" is unsupported.
  if (name == "RS256") return JwsAlgorithm::kRS256;
  if (name == "ES256") return JwsAlgorithm::kES256;
  return Fail("unsupported signing algorithm " + std::string(name), ErrorKind::kUnsupported);
}

void SigningKey::KeyFree::operator()(evp_pkey_st* key) const noexcept { EVP_PKEY_free(key); }

SigningKey::SigningKey(JwsAlgorithm algorithm, KeyPtr key, PublicJwk jwk, std::string kid)
    : algorithm_(algorithm), key_(std::move(key)), jwk_(std::move(jwk)), kid_(std::move(kid)) {}

// Since the kid is derived from the public members, it need not be stored: a key written by
// PrivatePem and read by FromPem gets the same kid again, and tokens signed earlier still find it.
// The key is moved only after its members have been read.
Result<SigningKey> SigningKey::From(JwsAlgorithm algorithm, KeyPtr key) {
  auto jwk = PublicMembers(algorithm, key.get());
  if (!jwk) return std::unexpected(std::move(jwk.error()));
  auto kid = JwkThumbprint(*jwk);
  if (!kid) return std::unexpected(std::move(kid.error()));
  return SigningKey(algorithm, std::move(key), std::move(*jwk), std::move(*kid));
}

Result<SigningKey> SigningKey::Generate(JwsAlgorithm algorithm) {
  // The size is passed as std::size_t because EVP_PKEY_Q_keygen is variadic and reads it as that
  // type; a plain int would not be converted.
  EVP_PKEY* made = algorithm == JwsAlgorithm::kRS256
                       ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{kRsaBits})
                       : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (made == nullptr) {
    return OpenSslFailure("making a " + std::string(JwsAlgorithmName(algorithm)) + " key failed");
  }
  return From(algorithm, KeyPtr(made));
}

Result<SigningKey> SigningKey::FromPem(JwsAlgorithm algorithm, std::string_view pem) {
  // The BIO reads straight from `pem` without copying, by length, so no terminating zero is needed
  // but the text must outlive the BIO.
  const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return OpenSslFailure("reading a signing key failed");
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    ERR_clear_error();
    return Fail("the stored signing key is not a PEM private key", ErrorKind::kMalformed);
  }
  if (!Fits(algorithm, key.get())) {
    return Fail(
        "the stored signing key is not a " + std::string(JwsAlgorithmName(algorithm)) + " key",
        ErrorKind::kMalformed);
  }
  return From(algorithm, std::move(key));
}

Result<std::string> SigningKey::PrivatePem() const {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM contains the private key unencrypted; whoever receives the
  // string has to protect it.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return OpenSslFailure("writing the signing key failed");
  }
  char* data = nullptr;
  // `data` points into the BIO's own memory, which goes away with `bio`, so the text is copied out
  // by length.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

Result<std::vector<std::uint8_t>> SigningKey::Sign(std::span<const std::uint8_t> data) const {
  const EvpMdCtxPtr context(EVP_MD_CTX_new());
  std::size_t length = 0;
  // Both algorithms hash with SHA-256. For RSA the padding stays at OpenSSL's default, PKCS#1
  // v1.5, which is what RS256 means. The call with a null buffer only asks for the length.
  if (!context ||
      EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, key_.get(),
                            nullptr) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1) {
    return OpenSslFailure("signing failed");
  }
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1) {
    return OpenSslFailure("signing failed");
  }
  // The first length was an upper bound. A DER signature for P-256 takes at most 72 bytes and
  // often fewer, depending on r and s, so the unused tail is cut off.
  signature.resize(length);
  if (algorithm_ == JwsAlgorithm::kES256) return RawEcdsaSignature(signature);
  return signature;
}

Status SigningKey::Verify(std::span<const std::uint8_t> data,
                          std::span<const std::uint8_t> signature) const {
  // Declared outside the branch because `signature` is pointed at this buffer and used until the
  // end.
  std::vector<std::uint8_t> der;
  if (algorithm_ == JwsAlgorithm::kES256) {
    auto converted = DerEcdsaSignature(signature);
    if (!converted) return Fail("the signature does not verify", ErrorKind::kBadSignature);
    der = std::move(*converted);
    signature = der;
  }
  const EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr,
                                          key_.get(), nullptr) != 1) {
    return OpenSslFailure("verifying failed");
  }
  // Only 1 means a match. Zero and negative results, for a wrong or an unreadable signature, get
  // the same answer, and the queue is emptied because a failed check can leave entries there.
  const int verified =
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(), data.size());
  ERR_clear_error();
  if (verified != 1) return Fail("the signature does not verify", ErrorKind::kBadSignature);
  return {};
}

// The member order, the absence of spaces and the choice of members are fixed by RFC 7638. Any
// change to this text would change the kid of every existing key, and tokens naming the old one
// would no longer find it.
Result<std::string> JwkThumbprint(const PublicJwk& jwk) {
  // Only base64url values and fixed names, so the canonical form needs no escaping.
  const std::string canonical =
      jwk.kty == "RSA" ? "{\"e\":\"" + jwk.e + "\",\"kty\":\"RSA\",\"n\":\"" + jwk.n + "\"}"
                       : "{\"crv\":\"" + jwk.crv + "\",\"kty\":\"EC\",\"x\":\"" + jwk.x +
                             "\",\"y\":\"" + jwk.y + "\"}";
  auto digest = Sha256({reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size()});
  if (!digest) return std::unexpected(std::move(digest.error()));
  return Base64Url(*digest);
}

std::string PublicJwkJson(const SigningKey& key) {
  const PublicJwk& jwk = key.jwk();
  std::string out = "{\"alg\":\"";
  out.append(JwsAlgorithmName(key.algorithm()));
  out.append("\",");
  // Members are written in alphabetical order. For EC, "use" falls before x and y, so that branch
  // closes the object and returns by itself, while for RSA it comes last and is added after the
  // branch.
  if (jwk.kty == "RSA") {
    out.append("\"e\":\"").append(jwk.e).append("\",\"kid\":\"").append(key.kid());
    out.append("\",\"kty\":\"RSA\",\"n\":\"").append(jwk.n).append("\"");
  } else {
    out.append("\"crv\":\"").append(jwk.crv).append("\",\"kid\":\"").append(key.kid());
    out.append("\",\"kty\":\"EC\",\"use\":\"sig\",\"x\":\"").append(jwk.x);
    out.append("\",\"y\":\"").append(jwk.y).append("\"}");
    return out;
  }
  out.append(",\"use\":\"sig\"}");
  return out;
}

}  // namespace corvane::crypto
