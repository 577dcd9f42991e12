// COSE keys against keys and signatures made here with OpenSSL: every supported algorithm
// verifies, and each field check of each key family rejects with its own error kind.
#include "webauthn/cose_key.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/ossl.h"
#include "support/test_support.h"
#include "webauthn/cbor/writer.h"

namespace corvane::webauthn {
namespace {

using cbor::Value;
using test_support::ToBytes;

// A COSE_Key under construction: labels to values, editable before it becomes a map.
struct Fields {
  // Kept in the order of insertion, with each label at most once as long as changes go through
  // Set.
  std::vector<std::pair<std::int64_t, Value>> items;

  // Drops an existing entry before appending, so setting a label twice replaces its value instead
  // of making a duplicate map key. The replaced label moves to the end of the list.
  Fields& Set(std::int64_t label, Value value) & {
    Remove(label);
    items.emplace_back(label, std::move(value));
    return *this;
  }
  // Removing a label that is not there changes nothing, which is what lets Set call this without
  // looking first.
  Fields& Remove(std::int64_t label) & {
    std::erase_if(items, [&](const auto& item) { return item.first == label; });
    return *this;
  }
  // On a temporary (CoseOf(...).Set(...)), so a mutated copy can be returned by value.
  Fields&& Set(std::int64_t label, Value value) && {
    // Inside this overload *this is still an lvalue, so the call picks the & version above rather
    // than recursing; std::move then turns its result back into an rvalue.
    return std::move(Set(label, std::move(value)));
  }
  // The result refers to the temporary itself, so it must be used or moved into a value within the
  // same expression. The lambdas below do this by returning it as a plain Fields.
  Fields&& Remove(std::int64_t label) && { return std::move(Remove(label)); }
  Value Build() const {
    Value::Map entries;
    for (const auto& [label, value] : items) {
      // Cloned rather than moved, since Build is const and must leave items as they were.
      entries.push_back(cbor::MapEntry{Value::Integer(label), value.Clone()});
    }
    auto map = Value::FromMap(std::move(entries));
    EXPECT_TRUE(map.has_value());
    // FromMap can fail. The expectation above records that, and a default Value goes back so that
    // the caller does not dereference an empty result.
    return map ? std::move(*map) : Value();
  }
};

crypto::EvpPkeyPtr GenerateEc(const char* group) {
  return crypto::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group));
}
crypto::EvpPkeyPtr GenerateRsa(std::size_t bits) {
  // The call is variadic and OpenSSL reads the size as a size_t, so the parameter has to keep that
  // type; a plain int would not match what is read.
  return crypto::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits));
}
// An RSA-PSS key, as a certificate may carry one; with `md`, restricted to that digest and to
// salts at least `salt_length` long.
crypto::EvpPkeyPtr GenerateRsaPss(const char* md = nullptr, int salt_length = 0) {
  crypto::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr));
  EVP_PKEY* raw = nullptr;
  // The steps run in order and stop at the first one that fails. The digest and salt calls are
  // skipped when md is null, which leaves the key unrestricted. If a step before key generation
  // fails, raw is still null and the caller gets an empty pointer along with the recorded failure.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) != 1 ||
      (md != nullptr && (EVP_PKEY_CTX_set_rsa_pss_keygen_md_name(ctx.get(), md, nullptr) != 1 ||
                         EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(ctx.get(), salt_length) != 1)) ||
      EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
    ADD_FAILURE() << "RSA-PSS key generation";
  }
  return crypto::EvpPkeyPtr(raw);
}
crypto::EvpPkeyPtr GenerateEd25519() {
  return crypto::EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

// Reads a number from the key as big-endian bytes without leading zeros, the form that the RSA
// checks of CoseKey require. The exponent 65537, for example, comes out as the three bytes 01 00
// 01.
std::vector<std::uint8_t> BnParam(EVP_PKEY* pkey, const char* name) {
  BIGNUM* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(pkey, name, &raw), 1);
  // OpenSSL allocates the number when it is handed a null pointer, so it has to be owned and freed
  // here.
  crypto::BignumPtr bn(raw);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

// Builds the COSE fields from the key's own public parameters, but takes alg as given without
// comparing it to the key. Tests rely on that to make contradictory keys, such as a P-256 key
// labelled ES384.
Fields CoseOf(EVP_PKEY* pkey, std::int64_t alg) {
  Fields f;
  f.Set(cose::kLabelAlg, Value::Integer(alg));
  if (EVP_PKEY_is_a(pkey, "EC")) {
    std::uint8_t point[200];
    std::size_t len = 0;
    EXPECT_EQ(
        EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len),
        1);
    // The point is one format byte followed by x and y at equal width. For P-256 len is 65, so
    // size is (65 - 1) / 2 = 32, x is bytes 1 to 32 and y is bytes 33 to 64. For P-521 len is 133
    // and size is 66, well within the buffer.
    const std::size_t size = (len - 1) / 2;
    char group[32];
    EXPECT_EQ(EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                             nullptr),
              1);
    // Copied into a string so that == compares the text and not the addresses. A name other than
    // the two tested below is taken for P-521, so a further curve would need a branch of its own.
    const std::string name = group;
    f.Set(cose::kLabelKty, Value::Integer(cose::kKtyEc2))
        .Set(cose::kLabelCrv, Value::Integer(name == "prime256v1"  ? cose::kCrvP256
                                             : name == "secp384r1" ? cose::kCrvP384
                                                                   : cose::kCrvP521))
        .Set(cose::kLabelX, Value::Bytes({point + 1, point + 1 + size}))
        .Set(cose::kLabelY, Value::Bytes({point + 1 + size, point + len}));
  } else if (EVP_PKEY_is_a(pkey, "RSA")) {
    f.Set(cose::kLabelKty, Value::Integer(cose::kKtyRsa))
        .Set(cose::kLabelN, Value::Bytes(BnParam(pkey, OSSL_PKEY_PARAM_RSA_N)))
        .Set(cose::kLabelE, Value::Bytes(BnParam(pkey, OSSL_PKEY_PARAM_RSA_E)));
  } else {
    // Whatever is neither EC nor RSA is read as Ed25519, whose public key is 32 bytes. OpenSSL
    // does not count an RSA-PSS key as "RSA", so one would end up here too; the tests hand those
    // keys straight to VerifyWithAlg instead.
    std::vector<std::uint8_t> x(32);
    std::size_t len = x.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey, x.data(), &len), 1);
    f.Set(cose::kLabelKty, Value::Integer(cose::kKtyOkp))
        .Set(cose::kLabelCrv, Value::Integer(cose::kCrvEd25519))
        .Set(cose::kLabelX, Value::Bytes(std::move(x)));
  }
  return f;
}

// The key re-read from its DER SubjectPublicKeyInfo, the form certificates hold.
crypto::EvpPkeyPtr ThroughDer(EVP_PKEY* pkey) {
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates the buffer itself, and it is released below with
  // OPENSSL_free.
  const int len = i2d_PUBKEY(pkey, &der);
  EXPECT_GT(len, 0);
  // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a copy and der keeps
  // the address that must be freed.
  const unsigned char* p = der;
  crypto::EvpPkeyPtr back(d2i_PUBKEY(nullptr, &p, len));
  OPENSSL_free(der);
  EXPECT_TRUE(back);
  return back;
}

// The tables fill this by position, as in {"SHA384", RSA_PKCS1_PSS_PADDING, 32}, so the order of
// the fields matters to every row. By default a PSS salt is as long as the digest: 32 bytes for
// SHA-256, 48 for SHA-384.
struct SignOptions {
  const char* digest = nullptr;  // null for Ed25519
  int padding = 0;               // RSA only
  int salt_length = RSA_PSS_SALTLEN_DIGEST;
  const char* mgf1 = nullptr;  // PSS only; null for the signature's own digest
};

// Signs with OpenSSL directly and not through the code under test, so a mistake in the verifier
// cannot cancel itself out. It uses the one-shot EVP_DigestSign because Ed25519 has no update and
// final steps.
std::vector<std::uint8_t> Sign(EVP_PKEY* pkey, std::span<const std::uint8_t> data,
                               SignOptions options) {
  crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  // Belongs to ctx and is freed with it, so it must not be freed here.
  EVP_PKEY_CTX* pctx = nullptr;
  EXPECT_EQ(
      EVP_DigestSignInit_ex(ctx.get(), &pctx, options.digest, nullptr, nullptr, pkey, nullptr), 1);
  // Zero leaves the context alone, as EC and Ed25519 keys have no padding to set. The PSS settings
  // come after the padding mode because OpenSSL accepts them only once PSS is selected.
  if (options.padding != 0) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, options.padding), 1);
    if (options.padding == RSA_PKCS1_PSS_PADDING) {
      EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, options.salt_length), 1);
      // Left unset, the MGF1 digest follows the signature digest. Setting it only on request also
      // keeps the restricted RSA-PSS key usable for signing.
      if (options.mgf1 != nullptr) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, options.mgf1, nullptr), 1);
      }
    }
  }
  std::size_t len = 0;
  // A null buffer asks for the largest possible size; nothing is signed yet.
  EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()), 1);
  std::vector<std::uint8_t> sig(len);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()), 1);
  // An ECDSA signature in DER varies in length and is often shorter than that maximum, so the
  // unused tail has to go. Left in place, it would count as trailing bytes and spoil the
  // signature.
  sig.resize(len);
  return sig;
}

// Makes one set of keys for the whole suite, since generating RSA keys is slow. The tests share
// them and must treat them as read-only: one that changed a key would affect those that run after
// it.
class CoseKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands ownership from the smart pointer to the static member, and TearDownTestSuite
    // gives it back to OpenSSL.
    p256_ = GenerateEc("P-256").release();
    p384_ = GenerateEc("P-384").release();
    p521_ = GenerateEc("P-521").release();
    rsa_ = GenerateRsa(2048).release();
    rsa_pss_ = GenerateRsaPss("SHA256", 32).release();
    rsa_pss_any_ = GenerateRsaPss().release();
    ed25519_ = GenerateEd25519().release();
  }
  static void TearDownTestSuite() {
    // A key added to the set-up has to be listed here as well or it leaks. Keys that were never
    // made are harmless, because EVP_PKEY_free ignores null.
    for (EVP_PKEY* k : {p256_, p384_, p521_, rsa_, rsa_pss_, rsa_pss_any_, ed25519_}) {
      EVP_PKEY_free(k);
    }
  }
  static inline EVP_PKEY* p256_ = nullptr;
  static inline EVP_PKEY* p384_ = nullptr;
  static inline EVP_PKEY* p521_ = nullptr;
  static inline EVP_PKEY* rsa_ = nullptr;
  static inline EVP_PKEY* rsa_pss_ = nullptr;      // restricted to SHA-256, salt >= 32
  static inline EVP_PKEY* rsa_pss_any_ = nullptr;  // no PSS restrictions
  static inline EVP_PKEY* ed25519_ = nullptr;
};

// Takes each algorithm through the full round: encode the key, parse it back, compare it with the
// OpenSSL key, verify a fresh signature, and then see that a change to either the signature or the
// data is refused.
TEST_F(CoseKeyTest, EverySupportedAlgorithmVerifiesItsOwnSignatures) {
  const auto data = ToBytes("authenticator data || client data hash");
  const struct {
    const char* name;
    EVP_PKEY* key;
    std::int64_t alg;
    std::int64_t kty;
    SignOptions sign;
  } kCases[] = {
      {"ES256", p256_, cose::kEs256, cose::kKtyEc2, {"SHA256"}},
      {"ES384", p384_, cose::kEs384, cose::kKtyEc2, {"SHA384"}},
      {"ES512", p521_, cose::kEs512, cose::kKtyEc2, {"SHA512"}},
      {"RS256", rsa_, cose::kRs256, cose::kKtyRsa, {"SHA256", RSA_PKCS1_PADDING}},
      {"RS384", rsa_, cose::kRs384, cose::kKtyRsa, {"SHA384", RSA_PKCS1_PADDING}},
      {"RS512", rsa_, cose::kRs512, cose::kKtyRsa, {"SHA512", RSA_PKCS1_PADDING}},
      {"RS1", rsa_, cose::kRs1, cose::kKtyRsa, {"SHA1", RSA_PKCS1_PADDING}},
      {"PS256", rsa_, cose::kPs256, cose::kKtyRsa, {"SHA256", RSA_PKCS1_PSS_PADDING}},
      {"PS384", rsa_, cose::kPs384, cose::kKtyRsa, {"SHA384", RSA_PKCS1_PSS_PADDING}},
      {"PS512", rsa_, cose::kPs512, cose::kKtyRsa, {"SHA512", RSA_PKCS1_PSS_PADDING}},
      {"EdDSA", ed25519_, cose::kEdDsa, cose::kKtyOkp, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Through the bytes, as a stored credential key is read back.
    auto key = CoseKey::Parse(cbor::Write(CoseOf(c.key, c.alg).Build()));
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(key->alg(), c.alg);
    EXPECT_EQ(key->kty(), c.kty);
    EXPECT_EQ(cose::AlgorithmName(c.alg), c.name);
    EXPECT_TRUE(key->SamePublicKey(c.key));
    EXPECT_TRUE(key->SamePublicKey(ThroughDer(c.key).get()));  // as a certificate carries it
    // The P-256 row compares against the P-384 key and every other row against the P-256 key, so
    // the other key is never the row's own.
    EXPECT_FALSE(key->SamePublicKey(c.key == p256_ ? p384_ : p256_));

    const auto sig = Sign(c.key, data, c.sign);
    EXPECT_TRUE(key->Verify(data, sig).has_value());
    // The same signature must also pass with the bare OpenSSL key, the entry point that the later
    // tests use for keys that never were COSE keys.
    EXPECT_TRUE(cose::VerifyWithAlg(c.key, c.alg, data, sig).has_value());

    auto flipped = sig;
    // Changes one bit in the middle: byte 128 of a 256-byte RSA signature, byte 32 of a 64-byte
    // Ed25519 one. In an ECDSA signature it may hit a number or the DER structure around it, and
    // both must end in the same error kind.
    flipped[flipped.size() / 2] ^= 0x01;
    auto bad = key->Verify(data, flipped);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::kBadSignature);

    auto other = data;
    // The signature is untouched this time, so the refusal has to come from the data.
    other.back() ^= 0x80;
    bad = key->Verify(other, sig);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, ErrorKind::kBadSignature);
  }
}

TEST_F(CoseKeyTest, FamilyAccessorsExposeWhatAttestationCompares) {
  auto ec = CoseKey::FromCbor(CoseOf(p256_, cose::kEs256).Build());
  ASSERT_TRUE(ec.has_value());
  ASSERT_NE(ec->ec2(), nullptr);
  // The accessor of the other family gives null, so callers can tell the families apart by testing
  // the pointer.
  EXPECT_EQ(ec->rsa(), nullptr);
  // Room for exactly one uncompressed P-256 point: 1 + 32 + 32 bytes.
  std::uint8_t point[65];
  std::size_t len = 0;
  ASSERT_EQ(
      EVP_PKEY_get_octet_string_param(p256_, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len),
      1);
  EXPECT_EQ(ec->ec2()->UncompressedPoint(), std::vector<std::uint8_t>(point, point + len));
  EXPECT_EQ(ec->ec2()->curve(), cose::kCrvP256);

  auto rsa = CoseKey::FromCbor(CoseOf(rsa_, cose::kRs256).Build());
  ASSERT_TRUE(rsa.has_value());
  ASSERT_NE(rsa->rsa(), nullptr);
  // 65537, the exponent OpenSSL uses by default, in three bytes without padding.
  EXPECT_EQ(test_support::ToHex(rsa->rsa()->e()), "010001");
  // 2048 / 8 = 256. A zero byte kept in front, as DER integers carry when the top bit is set,
  // would make it 257.
  EXPECT_EQ(rsa->rsa()->n().size(), 256u);
}

// Signatures that are genuine but for another scheme than the key's alg must not pass.
TEST_F(CoseKeyTest, SignaturesOfAnotherSchemeDoNotVerify) {
  const auto data = ToBytes("payload");
  const struct {
    const char* name;
    EVP_PKEY* key;
    std::int64_t alg;
    SignOptions sign;
  } kCases[] = {
      {"PKCS #1 v1.5 signature checked as PSS", rsa_, cose::kPs256, {"SHA256", RSA_PKCS1_PADDING}},
      {"PSS signature checked as PKCS #1 v1.5",
       rsa_,
       cose::kRs256,
       {"SHA256", RSA_PKCS1_PSS_PADDING}},
      {"PSS with a 32-byte salt checked as PS384",
       rsa_,
       cose::kPs384,
       {"SHA384", RSA_PKCS1_PSS_PADDING, 32}},
      {"SHA-1 signature checked as RS256", rsa_, cose::kRs256, {"SHA1", RSA_PKCS1_PADDING}},
      {"ES384 signature checked as ES256", p256_, cose::kEs256, {"SHA384"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Signer and verifier use the same key, so only the scheme differs. In the PS384 row even the
    // digest agrees, and the 32-byte salt is wrong just because PS384 expects 48. VerifyWithAlg is
    // called directly, without building a COSE key first.
    auto status = cose::VerifyWithAlg(c.key, c.alg, data, Sign(c.key, data, c.sign));
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, ErrorKind::kBadSignature);
  }

  // Raw r || s instead of DER.
  auto der = Sign(p256_, data, {"SHA256"});
  // 64 bytes is the size of r || s for P-256, 32 for each number. These are filler bytes of 0x01,
  // whereas a DER signature opens with the SEQUENCE tag 0x30.
  auto status = cose::VerifyWithAlg(p256_, cose::kEs256, data, std::vector<std::uint8_t>(64, 1));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind, ErrorKind::kBadSignature);
  // DER with a byte appended.
  der.push_back(0);
  // The genuine signature is still whole at the front, so this holds the verifier to reading the
  // entire input as one signature.
  status = cose::VerifyWithAlg(p256_, cose::kEs256, data, der);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind, ErrorKind::kBadSignature);
}

// Each RSA parameter the algorithm fixes (digest, padding, MGF1 digest, salt length) is held
// exactly, signatures of the wrong size never verify, and empty input is signed like any other.
TEST_F(CoseKeyTest, VerifyWithAlgHoldsEachParameterExactly) {
  const auto data = ToBytes("authenticator data || client data hash");
  const std::vector<std::uint8_t> empty;
  const auto rs256 = Sign(rsa_, data, {"SHA256", RSA_PKCS1_PADDING});
  auto truncated = rs256;
  // Leaves 255 of the 256 bytes that a 2048-bit key produces.
  truncated.pop_back();
  auto prefixed = rs256;
  // A zero in front makes 257 bytes but does not change the number they spell, so this row is
  // refused for its length and not for its value.
  prefixed.insert(prefixed.begin(), 0);

  // The signatures are made while the table is built. With a 2048-bit key and SHA-256 the longest
  // PSS salt is 256 - 32 - 2 = 222 bytes, against the 32 that PS256 asks for. The row filled with
  // 0xFF has the right length, but its number is above any 2048-bit modulus.
  const struct {
    const char* name;
    EVP_PKEY* key;
    std::int64_t alg;
    // A reference, which is fine because data and empty both outlive the table.
    const std::vector<std::uint8_t>& data;
    // The last row signs with rsa_ because a key bound to SHA-256 cannot sign with SHA-384. Its
    // expected error comes from the set-up, before the signature counts.
    std::vector<std::uint8_t> signature;
    std::optional<ErrorKind> error;  // none: verifies
    const char* text = nullptr;      // checked when given
  } kCases[] = {
      {"PS256 with a 0-byte salt", rsa_, cose::kPs256, data,
       Sign(rsa_, data, {"SHA256", RSA_PKCS1_PSS_PADDING, 0}), ErrorKind::kBadSignature},
      {"PS256 with the longest salt", rsa_, cose::kPs256, data,
       Sign(rsa_, data, {"SHA256", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_MAX}),
       ErrorKind::kBadSignature},
      {"PS256 with MGF1 over SHA-1", rsa_, cose::kPs256, data,
       Sign(rsa_, data, {"SHA256", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST, "SHA1"}),
       ErrorKind::kBadSignature},
      {"PS512 with MGF1 over SHA-256", rsa_, cose::kPs512, data,
       Sign(rsa_, data, {"SHA512", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST, "SHA256"}),
       ErrorKind::kBadSignature},
      {"RS384 signature checked as RS512", rsa_, cose::kRs512, data,
       Sign(rsa_, data, {"SHA384", RSA_PKCS1_PADDING}), ErrorKind::kBadSignature},
      {"RS256 signature checked as RS1", rsa_, cose::kRs1, data, rs256, ErrorKind::kBadSignature},
      {"RS256 one byte short", rsa_, cose::kRs256, data, truncated, ErrorKind::kBadSignature},
      {"RS256 behind a zero byte", rsa_, cose::kRs256, data, prefixed, ErrorKind::kBadSignature},
      {"RS256 larger than the modulus", rsa_, cose::kRs256, data,
       std::vector<std::uint8_t>(rs256.size(), 0xFF), ErrorKind::kBadSignature},
      {"RS256 all zero", rsa_, cose::kRs256, data, std::vector<std::uint8_t>(rs256.size(), 0),
       ErrorKind::kBadSignature},
      {"RS256 empty signature", rsa_, cose::kRs256, data, {}, ErrorKind::kBadSignature},
      {"PS256 empty signature", rsa_, cose::kPs256, data, {}, ErrorKind::kBadSignature},
      {"ES256 empty signature", p256_, cose::kEs256, data, {}, ErrorKind::kBadSignature},
      {"EdDSA empty signature", ed25519_, cose::kEdDsa, data, {}, ErrorKind::kBadSignature},
      {"RS256 over empty data", rsa_, cose::kRs256, empty,
       Sign(rsa_, empty, {"SHA256", RSA_PKCS1_PADDING}), std::nullopt},
      {"PS384 over empty data", rsa_, cose::kPs384, empty,
       Sign(rsa_, empty, {"SHA384", RSA_PKCS1_PSS_PADDING}), std::nullopt},
      {"ES512 over empty data", p521_, cose::kEs512, empty, Sign(p521_, empty, {"SHA512"}),
       std::nullopt},
      {"EdDSA over empty data", ed25519_, cose::kEdDsa, empty, Sign(ed25519_, empty, {}),
       std::nullopt},
      {"PS256 under an unrestricted RSA-PSS key", rsa_pss_any_, cose::kPs256, data,
       Sign(rsa_pss_any_, data, {"SHA256", RSA_PKCS1_PSS_PADDING}), std::nullopt},
      // OpenSSL 3.0 will not take an MGF1 digest, not even the same one, for a key that carries
      // PSS restrictions, so such a key fails at set-up rather than at the signature.
      {"PS256 under an RSA-PSS key bound to SHA-256", rsa_pss_, cose::kPs256, data,
       Sign(rsa_pss_, data, {"SHA256", RSA_PKCS1_PSS_PADDING}), ErrorKind::kInternal,
       "signature verification: cannot select PSS padding"},
      {"PS384 under an RSA-PSS key bound to SHA-256", rsa_pss_, cose::kPs384, data,
       Sign(rsa_, data, {"SHA384", RSA_PKCS1_PSS_PADDING}), ErrorKind::kInternal,
       "signature verification: cannot set up PS384"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto status = cose::VerifyWithAlg(c.key, c.alg, c.data, c.signature);
    if (!c.error) {
      EXPECT_TRUE(status.has_value()) << status.error().text();
    } else {
      ASSERT_FALSE(status.has_value());
      // The kind separates a signature that does not match from a key that cannot be set up at
      // all: kBadSignature against kInternal.
      EXPECT_EQ(status.error().kind, *c.error) << status.error().text();
      if (c.text != nullptr) {
        EXPECT_EQ(status.error().text(), c.text);
      }
    }
  }
}

// Covers refusals that come before any signature is checked: an algorithm outside the supported
// set is kUnsupported, while a known one with an unfitting or null key is kMismatch. An RSA-PSS
// key counts as unfitting for RS256, although the test above accepts one for PS256.
TEST_F(CoseKeyTest, VerifyWithAlgRefusesUnknownAlgorithmsAndKeysOfTheWrongType) {
  const auto data = ToBytes("x");
  const struct {
    const char* name;
    EVP_PKEY* key;
    std::int64_t alg;
    ErrorKind kind;
  } kCases[] = {
      {"Ed448", ed25519_, -53, ErrorKind::kUnsupported},
      {"ES256K", p256_, -47, ErrorKind::kUnsupported},
      {"no algorithm", p256_, 0, ErrorKind::kUnsupported},
      {"RSA key for ES256", rsa_, cose::kEs256, ErrorKind::kMismatch},
      {"EC key for RS256", p256_, cose::kRs256, ErrorKind::kMismatch},
      {"EC key for PS256", p256_, cose::kPs256, ErrorKind::kMismatch},
      {"EC key for EdDSA", p256_, cose::kEdDsa, ErrorKind::kMismatch},
      {"RSA-PSS key for RS256", rsa_pss_, cose::kRs256, ErrorKind::kMismatch},
      {"Ed25519 key for ES256", ed25519_, cose::kEs256, ErrorKind::kMismatch},
      {"no key", nullptr, cose::kEs256, ErrorKind::kMismatch},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The data doubles as a signature that could not verify anyway. If a check of algorithm or key
    // type were skipped, the result would be some other error kind and the row would fail.
    auto status = cose::VerifyWithAlg(c.key, c.alg, data, data);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, c.kind);
  }
}

// Each row starts from a valid key and spoils one thing. The exact text matters as much as the
// kind, because it proves that the intended check refused the key and not an earlier or later one.
TEST_F(CoseKeyTest, EachFieldCheckBites) {
  const Value ec2 = CoseOf(p256_, cose::kEs256).Build();
  const auto y = *ec2.GetBytes(cose::kLabelY);
  const Value rsa = CoseOf(rsa_, cose::kRs256).Build();
  const auto n = *rsa.GetBytes(cose::kLabelN);
  auto small_rsa = GenerateRsa(1024);

  const struct {
    const char* name;
    // A function rather than finished fields, so a key is built only when its row runs. The
    // lambdas capture the locals above by reference, which holds as long as they are called inside
    // this test.
    std::function<Fields()> make;
    ErrorKind kind;
    const char* text;
  } kCases[] = {
      {"kty missing", [&] { return CoseOf(p256_, cose::kEs256).Remove(cose::kLabelKty); },
       ErrorKind::kMalformed, "COSE key: CBOR map key 1: missing"},
      {"kty as text",
       [&] { return CoseOf(p256_, cose::kEs256).Set(cose::kLabelKty, Value::Text("EC2")); },
       ErrorKind::kMalformed, "COSE key: CBOR map key 1: expected integer, found text string"},
      {"kty symmetric",
       [&] { return CoseOf(p256_, cose::kEs256).Set(cose::kLabelKty, Value::Integer(4)); },
       ErrorKind::kUnsupported, "COSE key: unsupported key type 4"},
      {"EC2 alg missing", [&] { return CoseOf(p256_, cose::kEs256).Remove(cose::kLabelAlg); },
       ErrorKind::kMalformed, "COSE EC2 key: CBOR map key 3: missing"},
      {"EC2 alg ES256K", [&] { return CoseOf(p256_, -47); }, ErrorKind::kUnsupported,
       "COSE EC2 key: unsupported algorithm -47"},
      {"EC2 alg RS256", [&] { return CoseOf(p256_, cose::kRs256); }, ErrorKind::kUnsupported,
       "COSE EC2 key: unsupported algorithm -257"},
      {"EC2 alg ES384 on a P-256 key", [&] { return CoseOf(p256_, cose::kEs384); },
       ErrorKind::kUnsupported, "COSE EC2 key: ES384 needs curve P-384, not curve 1"},
      {"EC2 crv P-384 for ES256",
       [&] {
         // The coordinates stay at 32 bytes although P-384 needs 48. The expected text speaks of
         // the curve, so the match of algorithm and curve has to be checked before the coordinate
         // lengths.
         return CoseOf(p256_, cose::kEs256).Set(cose::kLabelCrv, Value::Integer(cose::kCrvP384));
       },
       ErrorKind::kUnsupported, "COSE EC2 key: ES256 needs curve P-256, not curve 2"},
      {"EC2 crv unknown",
       [&] { return CoseOf(p256_, cose::kEs256).Set(cose::kLabelCrv, Value::Integer(8)); },
       ErrorKind::kUnsupported, "COSE EC2 key: ES256 needs curve P-256, not curve 8"},
      {"EC2 crv missing", [&] { return CoseOf(p256_, cose::kEs256).Remove(cose::kLabelCrv); },
       ErrorKind::kMalformed, "COSE EC2 key: CBOR map key -1: missing"},
      {"EC2 x of 31 bytes",
       [&] {
         // Filler of the wrong length is enough, because the length has to be refused before the
         // point is looked at; the expected text would otherwise be the one about the curve.
         return CoseOf(p256_, cose::kEs256)
             .Set(cose::kLabelX, Value::Bytes(std::vector<std::uint8_t>(31, 1)));
       },
       ErrorKind::kMalformed, "COSE EC2 key: CBOR map key -2: expected 32 bytes, found 31"},
      {"EC2 x of 33 bytes",
       [&] {
         return CoseOf(p256_, cose::kEs256)
             .Set(cose::kLabelX, Value::Bytes(std::vector<std::uint8_t>(33, 1)));
       },
       ErrorKind::kMalformed, "COSE EC2 key: CBOR map key -2: expected 32 bytes, found 33"},
      {"EC2 x as text",
       [&] { return CoseOf(p256_, cose::kEs256).Set(cose::kLabelX, Value::Text("x")); },
       ErrorKind::kMalformed,
       "COSE EC2 key: CBOR map key -2: expected byte string, found text string"},
      {"EC2 y missing", [&] { return CoseOf(p256_, cose::kEs256).Remove(cose::kLabelY); },
       ErrorKind::kMalformed, "COSE EC2 key: CBOR map key -3: missing"},
      {"EC2 y as a sign bit (compressed point)",
       [&] { return CoseOf(p256_, cose::kEs256).Set(cose::kLabelY, Value::Bool(true)); },
       ErrorKind::kUnsupported, "COSE EC2 key: compressed points are not supported"},
      {"EC2 point off the curve",
       [&] {
         std::vector<std::uint8_t> off(y.begin(), y.end());
         // For a given x only y and p - y lie on the curve, so the neighbouring value is in
         // practice off it, while the length stays right.
         off.back() ^= 0x01;
         return CoseOf(p256_, cose::kEs256).Set(cose::kLabelY, Value::Bytes(std::move(off)));
       },
       ErrorKind::kMalformed, "COSE EC2 key: point is not on the curve"},
      {"RSA alg ES256", [&] { return CoseOf(rsa_, cose::kEs256); }, ErrorKind::kUnsupported,
       "COSE RSA key: unsupported algorithm -7"},
      {"RSA alg missing", [&] { return CoseOf(rsa_, cose::kRs256).Remove(cose::kLabelAlg); },
       ErrorKind::kMalformed, "COSE RSA key: CBOR map key 3: missing"},
      {"RSA n missing", [&] { return CoseOf(rsa_, cose::kRs256).Remove(cose::kLabelN); },
       ErrorKind::kMalformed, "COSE RSA key: CBOR map key -1: missing"},
      {"RSA e missing", [&] { return CoseOf(rsa_, cose::kRs256).Remove(cose::kLabelE); },
       ErrorKind::kMalformed, "COSE RSA key: CBOR map key -2: missing"},
      {"RSA n with a leading zero",
       [&] {
         std::vector<std::uint8_t> padded{0};
         // The same modulus in 257 bytes. Refusing it leaves each key a single encoding.
         padded.insert(padded.end(), n.begin(), n.end());
         return CoseOf(rsa_, cose::kRs256).Set(cose::kLabelN, Value::Bytes(std::move(padded)));
       },
       ErrorKind::kMalformed, "COSE RSA key: modulus is empty or has a leading zero byte"},
      {"RSA n of 1024 bits", [&] { return CoseOf(small_rsa.get(), cose::kRs256); },
       ErrorKind::kUnsupported, "COSE RSA key: modulus of 1024 bits is not supported"},
      {"RSA n even",
       [&] {
         std::vector<std::uint8_t> even(n.begin(), n.end());
         // A product of two odd primes is odd, so clearing the lowest bit lowers it by one. The
         // top byte is untouched, so the modulus still has 2048 bits and passes the size check.
         even.back() &= 0xFE;
         return CoseOf(rsa_, cose::kRs256).Set(cose::kLabelN, Value::Bytes(std::move(even)));
       },
       ErrorKind::kMalformed, "COSE RSA key: modulus is even"},
      {"RSA e even",
       [&] { return CoseOf(rsa_, cose::kRs256).Set(cose::kLabelE, Value::Bytes({1, 0, 0})); },
       ErrorKind::kMalformed, "COSE RSA key: exponent must be odd, at least 3 and at most 8 bytes"},
      {"RSA e of 1",
       [&] { return CoseOf(rsa_, cose::kRs256).Set(cose::kLabelE, Value::Bytes({1})); },
       ErrorKind::kMalformed, "COSE RSA key: exponent must be odd, at least 3 and at most 8 bytes"},
      {"RSA e with a leading zero",
       [&] { return CoseOf(rsa_, cose::kRs256).Set(cose::kLabelE, Value::Bytes({0, 1, 0, 1})); },
       ErrorKind::kMalformed, "COSE RSA key: exponent is empty or has a leading zero byte"},
      {"OKP alg ES256", [&] { return CoseOf(ed25519_, cose::kEs256); }, ErrorKind::kUnsupported,
       "COSE OKP key: unsupported algorithm -7"},
      {"OKP crv Ed448",
       [&] { return CoseOf(ed25519_, cose::kEdDsa).Set(cose::kLabelCrv, Value::Integer(7)); },
       ErrorKind::kUnsupported, "COSE OKP key: unsupported curve 7"},
      {"OKP crv X25519",
       [&] { return CoseOf(ed25519_, cose::kEdDsa).Set(cose::kLabelCrv, Value::Integer(4)); },
       ErrorKind::kUnsupported, "COSE OKP key: unsupported curve 4"},
      {"OKP x of 31 bytes",
       [&] {
         return CoseOf(ed25519_, cose::kEdDsa)
             .Set(cose::kLabelX, Value::Bytes(std::vector<std::uint8_t>(31, 1)));
       },
       ErrorKind::kMalformed, "COSE OKP key: CBOR map key -2: expected 32 bytes, found 31"},
      {"OKP x missing", [&] { return CoseOf(ed25519_, cose::kEdDsa).Remove(cose::kLabelX); },
       ErrorKind::kMalformed, "COSE OKP key: CBOR map key -2: missing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Goes in as a CBOR value, without the step through bytes; decoding errors have their own test
    // at the end.
    auto key = CoseKey::FromCbor(c.make().Build());
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, c.kind);
    EXPECT_EQ(key.error().text(), c.text);
  }
}

// Only points of the curve's group become keys. COSE cannot spell the point at infinity (x and
// y are fixed-length), so (0, 0) stands in for it, as a decoder that mapped zeros to infinity
// would read it. Coordinates at or above the field prime are refused even when they reduce to a
// point of the curve, and the negated point, which is just as valid, is accepted.
TEST_F(CoseKeyTest, Ec2KeysAreOnlyPointsOfTheGroup) {
  using Coordinates = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;
  // Fixed width, as COSE carries a coordinate; empty when the number does not fit.
  auto fixed = [](const BIGNUM* bn, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    // Clearing signals the failure: the size assertions in the loop below then stop the test, so a
    // number that did not fit cannot pass for a refused point. Adding the P-256 prime to y would
    // nearly always overflow 32 bytes this way, while P-521 has 66 * 8 = 528 bits to hold at most
    // 522.
    if (BN_bn2binpad(bn, out.data(), static_cast<int>(size)) < 0) out.clear();
    return out;
  };
  // Looks up the key's curve by name and returns its field prime p; the nulls skip the two curve
  // coefficients, which are not needed here.
  auto field_prime = [](EVP_PKEY* pkey) {
    char group[32];
    EXPECT_EQ(EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                             nullptr),
              1);
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> ec(
        EC_GROUP_new_by_curve_name(OBJ_sn2nid(group)), EC_GROUP_free);
    crypto::BignumPtr p(BN_new());
    EXPECT_TRUE(ec && p && EC_GROUP_get_curve(ec.get(), p.get(), nullptr, nullptr, nullptr) == 1);
    return p;
  };
  // y' = p - y (negate) or y' = y + p (unreduced).
  auto shift_y = [&](EVP_PKEY* pkey, const Coordinates& xy, bool negate) {
    crypto::BignumPtr p = field_prime(pkey);
    crypto::BignumPtr y(BN_bin2bn(xy.second.data(), static_cast<int>(xy.second.size()), nullptr));
    // With small numbers, for p = 23 and y = 7, negating gives 16, the mirrored point, and adding
    // gives 30, which reduces to 7 again. OpenSSL allows the result to overwrite an operand in
    // both calls.
    EXPECT_EQ(negate ? BN_sub(y.get(), p.get(), y.get()) : BN_add(y.get(), y.get(), p.get()), 1);
    return Coordinates{xy.first, fixed(y.get(), xy.second.size())};
  };

  const struct {
    const char* name;
    EVP_PKEY* key;
    std::int64_t alg;
    // Gets the generated coordinates and returns the ones to test. Lambdas that edit in place take
    // their argument by value, so they work on a copy.
    std::function<Coordinates(const Coordinates&)> mutate;
    bool accepted;
  } kCases[] = {
      {"P-256 as generated", p256_, cose::kEs256, [](const Coordinates& xy) { return xy; }, true},
      {"P-256 negated", p256_, cose::kEs256,
       [&](const Coordinates& xy) { return shift_y(p256_, xy, true); }, true},
      {"P-256 y bit flipped", p256_, cose::kEs256,
       [](Coordinates xy) {
         xy.second.back() ^= 0x01;
         return xy;
       },
       false},
      {"P-256 x bit flipped", p256_, cose::kEs256,
       [](Coordinates xy) {
         // With y kept, at most three values of x satisfy the curve equation, so a changed x
         // practically never hits the curve.
         xy.first[0] ^= 0x80;
         return xy;
       },
       false},
      {"P-256 (0, 0)", p256_, cose::kEs256,
       [](const Coordinates& xy) {
         // These curves have a nonzero constant term, so (0, 0) does not satisfy the equation
         // either.
         return Coordinates{std::vector<std::uint8_t>(xy.first.size(), 0),
                            std::vector<std::uint8_t>(xy.second.size(), 0)};
       },
       false},
      {"P-256 x equal to the field prime", p256_, cose::kEs256,
       [&](const Coordinates& xy) {
         // The prime itself is the smallest value out of range; it would reduce to x = 0.
         return Coordinates{fixed(field_prime(p256_).get(), xy.first.size()), xy.second};
       },
       false},
      {"P-384 negated", p384_, cose::kEs384,
       [&](const Coordinates& xy) { return shift_y(p384_, xy, true); }, true},
      {"P-384 y bit flipped", p384_, cose::kEs384,
       [](Coordinates xy) {
         xy.second[10] ^= 0x04;
         return xy;
       },
       false},
      {"P-384 (0, 0)", p384_, cose::kEs384,
       [](const Coordinates& xy) {
         return Coordinates{std::vector<std::uint8_t>(xy.first.size(), 0),
                            std::vector<std::uint8_t>(xy.second.size(), 0)};
       },
       false},
      {"P-384 y all ones", p384_, cose::kEs384,
       [](const Coordinates& xy) {
         // 48 bytes of 0xFF are 2^384 - 1, which is above the P-384 prime.
         return Coordinates{xy.first, std::vector<std::uint8_t>(xy.second.size(), 0xFF)};
       },
       false},
      {"P-521 negated", p521_, cose::kEs512,
       [&](const Coordinates& xy) { return shift_y(p521_, xy, true); }, true},
      // 66-byte coordinates leave room above the 521-bit prime for the same point, unreduced.
      {"P-521 y plus the field prime", p521_, cose::kEs512,
       [&](const Coordinates& xy) { return shift_y(p521_, xy, false); }, false},
      {"P-521 y bit flipped", p521_, cose::kEs512,
       [](Coordinates xy) {
         xy.second.back() ^= 0x02;
         return xy;
       },
       false},
      {"P-521 (0, 0)", p521_, cose::kEs512,
       [](const Coordinates& xy) {
         return Coordinates{std::vector<std::uint8_t>(xy.first.size(), 0),
                            std::vector<std::uint8_t>(xy.second.size(), 0)};
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Value original = CoseOf(c.key, c.alg).Build();
    const auto x = *original.GetBytes(cose::kLabelX);
    const auto y = *original.GetBytes(cose::kLabelY);
    auto [mx, my] = c.mutate({{x.begin(), x.end()}, {y.begin(), y.end()}});
    // Both widths must be unchanged, or the key would be refused for its length and the row would
    // say nothing about the point.
    ASSERT_EQ(mx.size(), x.size());
    ASSERT_EQ(my.size(), y.size());
    // Starts again from the generated key, and Set replaces just the two coordinates, so the rest
    // stays valid.
    auto key = CoseKey::FromCbor(CoseOf(c.key, c.alg)
                                     .Set(cose::kLabelX, Value::Bytes(std::move(mx)))
                                     .Set(cose::kLabelY, Value::Bytes(std::move(my)))
                                     .Build());
    if (c.accepted) {
      EXPECT_TRUE(key.has_value()) << key.error().text();
    } else {
      ASSERT_FALSE(key.has_value());
      EXPECT_EQ(key.error().kind, ErrorKind::kMalformed);
      // Points off the curve, coordinates out of range and (0, 0) all give this one text.
      EXPECT_EQ(key.error().text(), "COSE EC2 key: point is not on the curve");
    }
  }
}

TEST_F(CoseKeyTest, ParseRefusesWhatIsNotOneCoseKeyMap) {
  // 77 bytes: 1 for the map header, 2 each for kty, alg and crv, and 35 each for x and y (label,
  // two bytes of length header, 32 of data). The extra byte below therefore sits at offset 77, as
  // its row expects.
  const auto good = cbor::Write(CoseOf(p256_, cose::kEs256).Build());
  auto trailing = good;
  trailing.push_back(0);
  const struct {
    const char* name;
    // The bytes 81 01 are a complete array holding the number 1, so they decode without error and
    // are refused only for not being a map.
    std::vector<std::uint8_t> bytes;
    const char* text;
  } kCases[] = {
      {"empty", {}, "COSE key: CBOR: truncated item at byte 0"},
      {"trailing byte", trailing, "COSE key: CBOR: trailing bytes after the item at byte 77"},
      {"array", test_support::Hex("8101"), "COSE key: not a CBOR map"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto key = CoseKey::Parse(c.bytes);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind, ErrorKind::kMalformed);
    EXPECT_EQ(key.error().text(), c.text);
  }
  // The control: the same bytes without the extra one parse, so the trailing byte alone explains
  // the refusal above.
  EXPECT_TRUE(CoseKey::Parse(good).has_value());
}

}  // namespace
}  // namespace corvane::webauthn
