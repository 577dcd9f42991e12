// Authenticator data: a real registration and a real assertion parse into their fields, and
// each structural check rejects a one-field mutation of them with its own text.
#include "webauthn/authenticator_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "support/test_support.h"
#include "webauthn/cbor/reader.h"

namespace corvane::webauthn {
namespace {

using test_support::Concat;
using test_support::FromBase64Url;
using test_support::Hex;
using test_support::ToHex;

// W3C "ES256 Credential with No Attestation": 37-byte header, AAGUID, a 32-byte credential
// ID and a 77-byte EC2 key.
constexpr std::size_t kKeyOffset = 37 + 16 + 2 + 32;

// The attestation object is a CBOR map whose "authData" byte string is copied into a vector of its
// own, so the result stays valid after the parsed object dies at return. The copy has 164 bytes:
// 87 up to kKeyOffset, then the 77-byte key.
std::vector<std::uint8_t> RegistrationAuthData() {
  const auto vector = test_support::ReadFixture("webauthn/registration-none-es256-w3c-1.json");
  const auto object =
      cbor::Read(FromBase64Url(vector["body"]["response"]["attestationObject"].get<std::string>()));
  EXPECT_TRUE(object.has_value());
  const auto auth_data = object->GetBytes("authData");
  EXPECT_TRUE(auth_data.has_value());
  return {auth_data->begin(), auth_data->end()};
}

// An assertion response carries its authenticator data directly as base64url, with no CBOR
// wrapper. This one is the bare 37-byte header, so a test can add a flag or a part to it and know
// that nothing else follows.
std::vector<std::uint8_t> AssertionAuthData() {
  const auto vector = test_support::ReadFixture("webauthn/authentication-es256-w3c-none.json");
  return FromBase64Url(vector["body"]["response"]["authenticatorData"].get<std::string>());
}

// Changes the flags byte, which sits at offset 32 behind the 32-byte RP ID hash, so the data needs
// at least 33 bytes. Bits are set before others are cleared, so a bit in both masks ends up clear.
// The vector is taken by value and the caller's copy stays as it was. For example, 0x19 with 0x80
// set becomes 0x99.
std::vector<std::uint8_t> WithFlags(std::vector<std::uint8_t> data, std::uint8_t set,
                                    std::uint8_t clear = 0) {
  data[32] = static_cast<std::uint8_t>((data[32] | set) & ~clear);
  return data;
}

// Keeps the first `size` bytes. The callers pass sizes below the current one; a larger size would
// pad with zeros instead of cutting.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> data, std::size_t size) {
  data.resize(size);
  return data;
}

// The registration's public key, the only thing after kKeyOffset, replaced.
std::vector<std::uint8_t> WithKey(std::span<const std::uint8_t> key) {
  // Flags and credential ID stay untouched, so the AT flag still announces a key and the ED flag
  // is still clear. A caller that appends extensions after the key has to set 0x80 itself.
  const auto reg = RegistrationAuthData();
  return Concat(std::span(reg).first(kKeyOffset), key);
}

// The registration with another credential ID of `length` bytes.
std::vector<std::uint8_t> WithCredentialIdLength(std::size_t length) {
  const auto reg = RegistrationAuthData();
  // 53 is 37 + 16, the end of the AAGUID, where the two-byte credential ID length begins.
  std::vector<std::uint8_t> out(reg.begin(), reg.begin() + 53);
  // The length is stored high byte first, so 1024 becomes 04 00 and 65535 becomes FF FF. A value
  // above 0xFFFF would lose its upper bits and no longer match the number of ID bytes inserted
  // below.
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), length, 0xCD);
  // The original key is put back behind the new ID, so the ID length is the only thing a parser
  // could object to.
  out.insert(out.end(), reg.begin() + kKeyOffset, reg.end());
  return out;
}

// A one-entry extensions map of 14 bytes: the map head, a text head, 11 bytes of key and the value
// 2. Tests rely on that size when these bytes are reported as surplus.
const std::vector<std::uint8_t> kCredProtect = Hex("a1 6b6372656450726f74656374 02");

TEST(AuthenticatorData, ParsesARealRegistration) {
  const auto bytes = RegistrationAuthData();
  auto parsed = AuthenticatorData::Parse(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  const auto vector = test_support::ReadFixture("webauthn/registration-none-es256-w3c-1.json");
  const auto& expected = vector["expected"];

  EXPECT_EQ(parsed->raw, bytes);
  // The relying party is identified only by the SHA-256 of its ID, so the expected value is
  // computed from the domain rather than read from the fixture.
  EXPECT_EQ(parsed->rp_id_hash, *crypto::Sha256(test_support::ToBytes("example.org")));
  EXPECT_EQ(parsed->flags, expected["flags"].get<int>());
  EXPECT_TRUE(parsed->user_present());
  EXPECT_FALSE(parsed->user_verified());
  EXPECT_TRUE(parsed->backup_eligible());
  EXPECT_TRUE(parsed->backup_state());
  EXPECT_TRUE(parsed->has_attested_credential_data());
  EXPECT_FALSE(parsed->has_extensions());
  EXPECT_EQ(parsed->sign_count, expected["sign_count"].get<std::uint32_t>());
  // This must stop the test on failure, because the next line dereferences the optional.
  ASSERT_TRUE(parsed->attested_credential.has_value());
  const auto& attested = *parsed->attested_credential;
  EXPECT_EQ(ToHex(attested.aaguid), expected["aaguid"].get<std::string>());
  EXPECT_EQ(attested.credential_id, FromBase64Url(expected["credential_id"].get<std::string>()));
  const auto key = FromBase64Url(expected["public_key_cose"].get<std::string>());
  EXPECT_EQ(attested.public_key_raw, key);
  EXPECT_EQ(attested.public_key, key);  // already canonical
  EXPECT_TRUE(parsed->extensions.empty());
}

TEST(AuthenticatorData, ParsesARealAssertion) {
  const auto bytes = AssertionAuthData();
  // Exactly 37 bytes means header only, which the mutations of this fixture in other tests depend
  // on.
  ASSERT_EQ(bytes.size(), 37u);
  auto parsed = AuthenticatorData::Parse(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  // 0x19 is 0x01 (user present) + 0x08 (backup eligible) + 0x10 (backup state). Neither 0x40 nor
  // 0x80 is set, so the data has to end after the counter.
  EXPECT_EQ(parsed->flags, 0x19);
  EXPECT_EQ(parsed->sign_count, 0u);
  EXPECT_FALSE(parsed->attested_credential.has_value());
  EXPECT_TRUE(parsed->extensions.empty());

  // The counter is big-endian.
  auto counted = bytes;
  // The counter takes bytes 33 to 36 and was zero, so it now reads 01 00 00 02. Distinct values at
  // the two ends expose a swapped byte order, which would give 0x02000001.
  counted[33] = 0x01;
  counted[36] = 0x02;
  EXPECT_EQ(AuthenticatorData::Parse(counted)->sign_count, 0x01000002u);
}

TEST(AuthenticatorData, EachStructuralCheckBites) {
  const auto reg = RegistrationAuthData();
  const auto assertion = AssertionAuthData();
  // The cuts are chosen to land in different parts: 37 + 10 leaves ten AAGUID bytes, while 37 + 18
  // + 10 gets past the AAGUID and the length and leaves ten ID bytes. CBOR offsets in the texts
  // count from the start of the key or extensions item, not of the whole data: with the last byte
  // gone, the failing item is the y string, whose head is at byte 43 of the key. Clearing AT
  // leaves 164 - 37 = 127 bytes unclaimed.
  const struct {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    const char* text;
  } kCases[] = {
      {"empty", [] { return std::vector<std::uint8_t>{}; },
       "authenticator data: 0 bytes, at least 37 expected"},
      {"one byte short", [&] { return Cut(assertion, 36); },
       "authenticator data: 36 bytes, at least 37 expected"},
      {"AT flag without attested data", [&] { return WithFlags(assertion, 0x40); },
       "authenticator data: attested credential data flag set but the data is missing or "
       "truncated"},
      {"cut inside the AAGUID", [&] { return Cut(reg, 37 + 10); },
       "authenticator data: attested credential data flag set but the data is missing or "
       "truncated"},
      {"cut inside the credential ID", [&] { return Cut(reg, 37 + 18 + 10); },
       "authenticator data: credential ID truncated"},
      {"cut before the public key", [&] { return Cut(reg, kKeyOffset); },
       "authenticator data: credential public key: CBOR: truncated item at byte 0"},
      {"cut inside the public key", [&] { return Cut(reg, reg.size() - 1); },
       "authenticator data: credential public key: CBOR: truncated item at byte 43"},
      {"credential ID of 1024 bytes", [] { return WithCredentialIdLength(1024); },
       "authenticator data: credential ID of 1024 bytes, at most 1023 allowed"},
      {"credential ID length 0xFFFF", [] { return WithCredentialIdLength(0xFFFF); },
       "authenticator data: credential ID of 65535 bytes, at most 1023 allowed"},
      {"public key is an array", [] { return WithKey(Hex("820102")); },
       "authenticator data: credential public key is not a CBOR map"},
      {"public key with a duplicate label", [] { return WithKey(Hex("a2 0102 0103")); },
       "authenticator data: credential public key: CBOR: duplicate map key at byte 3"},
      {"public key with an indefinite length", [] { return WithKey(Hex("bf 0102 ff")); },
       "authenticator data: credential public key: CBOR: indefinite length at byte 0"},
      {"AT cleared on a registration", [&] { return WithFlags(reg, 0, 0x40); },
       "authenticator data: 127 unexpected bytes after the last part"},
      {"byte after the public key", [&] { return Concat(reg, Hex("00")); },
       "authenticator data: 1 unexpected bytes after the last part"},
      {"extensions without the ED flag", [&] { return Concat(assertion, kCredProtect); },
       "authenticator data: 14 unexpected bytes after the last part"},
      {"ED flag without extensions", [&] { return WithFlags(assertion, 0x80); },
       "authenticator data: extension data flag set but no extensions follow"},
      {"ED flag, extensions not a map",
       [&] { return Concat(WithFlags(assertion, 0x80), Hex("01")); },
       "authenticator data: extensions is not a CBOR map"},
      {"ED flag, extensions with a tag",
       [&] { return Concat(WithFlags(assertion, 0x80), Hex("a1 01 c0 00")); },
       "authenticator data: extensions: CBOR: tags are not allowed at byte 2"},
      {"ED flag, byte after the extensions",
       [&] { return Concat(Concat(WithFlags(assertion, 0x80), kCredProtect), Hex("00")); },
       "authenticator data: 1 unexpected bytes after the last part"},
      {"ED flag on a registration without extensions", [&] { return WithFlags(reg, 0x80); },
       "authenticator data: extension data flag set but no extensions follow"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = AuthenticatorData::Parse(c.make());
    // Stops before error() is called on a result that holds a value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, ErrorKind::kMalformed);
    // Comparing the whole text shows that the intended check rejected the input, since the kind is
    // the same for all the cases.
    EXPECT_EQ(parsed.error().text(), c.text);
  }
}

TEST(AuthenticatorData, ExtensionsAreKeptAsReceived) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Whether attested credential data stands between the header and the extensions, which decides
    // where the extensions start.
    bool attested;
  } kCases[] = {
      {"assertion", Concat(WithFlags(AssertionAuthData(), 0x80), kCredProtect), false},
      {"registration", Concat(WithFlags(RegistrationAuthData(), 0x80), kCredProtect), true},
      // Out-of-order keys are accepted and kept as they came; the signature covers them.
      {"unsorted extensions", Concat(WithFlags(AssertionAuthData(), 0x80), Hex("a2 02f5 01f4")),
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = AuthenticatorData::Parse(c.bytes);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_TRUE(parsed->has_extensions());
    EXPECT_EQ(parsed->attested_credential.has_value(), c.attested);
    // Extensions start after the last part before them: at 164 for the registration, at 37 for an
    // assertion.
    const std::size_t header = c.attested ? RegistrationAuthData().size() : 37;
    EXPECT_EQ(parsed->extensions,
              std::vector<std::uint8_t>(c.bytes.begin() + static_cast<std::ptrdiff_t>(header),
                                        c.bytes.end()));
    EXPECT_EQ(parsed->raw, c.bytes);
  }
}

TEST(AuthenticatorData, CredentialIdUpTo1023Bytes) {
  // Both ends of the accepted range: an empty ID parses, and 1023 is the last length before the
  // 1024 that the structural checks reject.
  for (std::size_t length : {0u, 1u, 1023u}) {
    SCOPED_TRACE(length);
    // The input is a temporary that is gone before the fields are read, so the parsed result has
    // to own its bytes.
    auto parsed = AuthenticatorData::Parse(WithCredentialIdLength(length));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->attested_credential->credential_id, std::vector<std::uint8_t>(length, 0xCD));
  }
}

TEST(AuthenticatorData, UnsortedPublicKeyIsKeptRawAndReencodedSorted) {
  // The registration's key with its labels in the order 3, 1, -3, -2, -1.
  const auto reg = RegistrationAuthData();
  const std::span<const std::uint8_t> key(reg.begin() + kKeyOffset, reg.end());
  // Pins the layout that the fixed offsets below assume: map head, then 1: 2, 3: -7 and -1: 1,
  // seven bytes in all. The x entry follows at 7 and the y entry at 42, each a label, a two-byte
  // head and 32 bytes, which ends the key at 77.
  ASSERT_EQ(ToHex(key.first(7)), "a5010203262001");
  const auto x = key.subspan(7, 35);   // 21 5820 <x>
  const auto y = key.subspan(42, 35);  // 22 5820 <y>
  // The same five entries in another order, so the length stays 77 and only the order can differ
  // from the canonical key.
  auto unsorted = Hex("a5 0326 0102");
  unsorted = Concat(Concat(unsorted, y), x);
  unsorted = Concat(unsorted, Hex("2001"));
  // Guards against a vacuous test: if the bytes were equal, the raw and the canonical key could
  // not be told apart.
  ASSERT_NE(unsorted, std::vector<std::uint8_t>(key.begin(), key.end()));

  auto parsed = AuthenticatorData::Parse(WithKey(unsorted));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->attested_credential->public_key_raw, unsorted);
  EXPECT_EQ(parsed->attested_credential->public_key,
            std::vector<std::uint8_t>(key.begin(), key.end()));
}

// Long heads make the key longer than its canonical form: the raw key, and so where the
// extensions begin, must follow the bytes as sent.
TEST(AuthenticatorData, PublicKeyWithLongHeadsKeepsThePartsInPlace) {
  const auto reg = RegistrationAuthData();
  const std::span<const std::uint8_t> key(reg.begin() + kKeyOffset, reg.end());
  // Skips the seven leading bytes, the label and the two-byte head; y likewise starts three bytes
  // into its entry at 42.
  const auto x = key.subspan(10, 32);
  const auto y = key.subspan(45, 32);
  // kty 2 as 18 02, alg -7 as 38 06, each coordinate's length as 59 0020.
  auto long_key = Concat(Concat(Hex("a5 01 1802 03 3806 20 01 21 590020"), x), Hex("22 590020"));
  long_key = Concat(long_key, y);
  // Four heads are one byte longer than needed (two values and two lengths), so the key has 81
  // bytes instead of 77.
  ASSERT_EQ(long_key.size(), key.size() + 4);

  // The extensions start at 87 + 81 = 168. A parser that advanced by the canonical 77 bytes would
  // look for them four bytes early, inside y.
  const auto data = Concat(WithFlags(WithKey(long_key), 0x80), kCredProtect);
  auto parsed = AuthenticatorData::Parse(data);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(ToHex(parsed->attested_credential->public_key_raw), ToHex(long_key));
  EXPECT_EQ(ToHex(parsed->attested_credential->public_key), ToHex(key));
  EXPECT_EQ(parsed->extensions, kCredProtect);

  // One byte more after the extensions is still one byte too many.
  auto extra = AuthenticatorData::Parse(Concat(data, Hex("00")));
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().text(), "authenticator data: 1 unexpected bytes after the last part");
}

}  // namespace
}  // namespace corvane::webauthn
