// The android-key format: every android-key registration vector, then one mutation per check
// of a known-good vector, with the exact error each check gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vectors.h"
#include "webauthn/attestation/android_key.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using namespace testing;

// Checks the android-key attestation verifier and the DER reader behind it. The statement cases
// take a stored registration, edit it where needed, and expect one exact error from the verifier.
// As one changed input can break several checks, the expected text also shows which check comes
// first. The later tests build key descriptions byte by byte with Tlv, Cat and Description and
// hand them straight to KeyDescription::Parse, with no certificate or signature around them.
void RunCases(const std::vector<Case>& cases) { RunCasesWith(VerifyAndroidKeyAttestation, cases); }

const std::string kGood = "attestation/android-key-es256.json";

TEST(AndroidKeyAttestation, EveryVectorVerifiesAsExpected) {
  ExpectEveryVector(VerifyAndroidKeyAttestation, "android-key",
                    {"registration-android-key", "android-key-"});
}

TEST(AndroidKeyAttestation, StatementAndSignature) {
  using K = ErrorKind;
  // An empty value passed to SetMember takes the member out, hence the "missing" errors. The inner
  // lambda copies only the key pointer, which stays valid because the callers pass string
  // literals.
  auto drop = [](const char* key) { return [=](Registration& r) { SetMember(r, key, {}); }; };
  // A nullptr edit uses the vector as stored. Changing the client data hash also breaks the match
  // with attestationChallenge, yet the signature error is expected, so sig is checked before the
  // challenge. RS256 (-257) on an EC key is reported as a misfit, not as a failed signature. The
  // two clock cases sit one second into 2030 and one second before 2025.
  RunCases({
      {"no alg", kGood, drop("alg"), "android-key: CBOR map key \"alg\": missing", K::kMalformed},
      {"no sig", kGood, drop("sig"), "android-key: CBOR map key \"sig\": missing", K::kMalformed},
      {"no x5c", kGood, drop("x5c"), "android-key: CBOR map key \"x5c\": missing", K::kMalformed},
      {"x5c not an array", kGood,
       [](Registration& r) { SetMember(r, "x5c", cbor::Value::Bytes(GetBytes(r, "sig"))); },
       "android-key: x5c must be an array", K::kMalformed},
      {"sig bit", kGood,
       [](Registration& r) { EditBytes(r, "sig", [](Bytes& b) { b[10] ^= 0x01; }); },
       "android-key: sig does not verify with the credCert key", K::kBadSignature},
      {"another client data hash", kGood, [](Registration& r) { r.client_data_hash[31] ^= 1; },
       "android-key: sig does not verify with the credCert key", K::kBadSignature},
      {"RS256 alg for an EC key", kGood,
       [](Registration& r) { SetMember(r, "alg", cbor::Value::Integer(-257)); },
       "android-key: sig: the key does not fit COSE algorithm RS256", K::kMismatch},
      {"unknown alg", kGood, [](Registration& r) { SetMember(r, "alg", cbor::Value::Integer(-9)); },
       "android-key: sig: unsupported COSE algorithm -9", K::kUnsupported},
      {"credCert key is not the credential key", "attestation/android-key-leaf-key.json", nullptr,
       "android-key: credCert public key is not the credential public key", K::kMismatch},
      {"expired", kGood, [](Registration& r) { r.now = ParseRfc3339("2030-01-01T00:00:01Z"); },
       "android-key: x5c item 0: certificate has expired", K::kMismatch},
      {"not yet valid", kGood,
       [](Registration& r) { r.now = ParseRfc3339("2024-12-31T23:59:59Z"); },
       "android-key: x5c item 0: certificate is not yet valid", K::kMismatch},
  });
}

TEST(AndroidKeyAttestation, KeyDescription) {
  using K = ErrorKind;
  auto file = [](const char* name) { return std::string("attestation/") + name; };
  // The description is an extension inside credCert, so each case names a stored vector of its own
  // and passes nullptr for the edit. A description that reads well but holds a wrong value gives
  // kMismatch; one that is absent or breaks the structure gives kMalformed. allApplications is
  // refused in either list.
  RunCases({
      {"no key description", file("android-key-no-description.json"), nullptr,
       "android-key: credCert has no key description extension (1.3.6.1.4.1.11129.2.1.17)",
       K::kMalformed},
      {"challenge", file("android-key-challenge.json"), nullptr,
       "android-key: attestationChallenge does not match the client data hash", K::kMismatch},
      {"allApplications in teeEnforced", file("android-key-all-applications.json"), nullptr,
       "android-key: teeEnforced has allApplications", K::kMismatch},
      {"allApplications in softwareEnforced", file("android-key-all-applications-software.json"),
       nullptr, "android-key: softwareEnforced has allApplications", K::kMismatch},
      {"origin imported", file("android-key-origin-imported.json"), nullptr,
       "android-key: origin is not KM_ORIGIN_GENERATED", K::kMismatch},
      {"purpose verify", file("android-key-purpose-verify.json"), nullptr,
       "android-key: purpose does not include KM_PURPOSE_SIGN", K::kMismatch},
      {"members out of tag order", file("android-key-tag-order.json"), nullptr,
       "android-key: key description: teeEnforced: tag [1] does not follow [702] in order",
       K::kMalformed},
      {"member after teeEnforced", file("android-key-description-trailing.json"), nullptr,
       "android-key: key description: a member follows teeEnforced", K::kMalformed},
  });
}

// --- the key description reader on its own ---

Bytes Tlv(std::initializer_list<std::uint8_t> tag, const Bytes& content) {
  // A tag can take several bytes, so it is copied as given, with length and content behind it.
  Bytes out(tag);
  // DER wants the shortest length form: one byte up to 127, then 0x81 and one more byte up to 255.
  // Content must not exceed 255 bytes, since the cast keeps only the low eight bits. Five bytes
  // under tag 0x04 become 04 05 and the content.
  if (content.size() < 0x80) {
    out.push_back(static_cast<std::uint8_t>(content.size()));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  // The parts are joined bare, with no tag or length around them; wrap the result in Tlv to make
  // it one element.
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// These are complete elements: tag 0x02 for INTEGER, length 1, then the value.
const Bytes kInt2 = {0x02, 0x01, 0x02};
const Bytes kInt3 = {0x02, 0x01, 0x03};
const Bytes kInt0 = {0x02, 0x01, 0x00};
const Bytes kNull = {0x05, 0x00};
// Context tags [1], [600], [702] and [709], EXPLICIT (constructed).
constexpr std::initializer_list<std::uint8_t> kPurpose = {0xA1};
// 0xBF is context class, constructed, with the five low bits all set, which moves the tag number
// into the bytes after it: seven bits each, top bit set on all but the last. So 0x84 0x58 is 4 *
// 128 + 88 = 600.
constexpr std::initializer_list<std::uint8_t> kAllApplications = {0xBF, 0x84, 0x58};
// 5 * 128 + 62 = 702.
constexpr std::initializer_list<std::uint8_t> kOrigin = {0xBF, 0x85, 0x3E};
// 5 * 128 + 69 = 709.
constexpr std::initializer_list<std::uint8_t> kApplicationId = {0xBF, 0x85, 0x45};

// Builds the outer SEQUENCE with fixed, valid leading members, so that an error can come only from
// the two lists or from what is put after them. The challenge is 32 bytes of 0xC4. With both lists
// empty the content is 12 + 34 + 2 + 2 + 2 = 52 bytes, and the result starts 30 34.
Bytes Description(const Bytes& software, const Bytes& tee, const Bytes& after = {}) {
  return Tlv({0x30}, Cat({{0x02, 0x01, 0x04},
                          {0x0A, 0x01, 0x01},
                          {0x02, 0x01, 0x29},
                          {0x0A, 0x01, 0x01},
                          Tlv({0x04}, Bytes(32, 0xC4)),
                          {0x04, 0x00},
                          Tlv({0x30}, software),
                          Tlv({0x30}, tee),
                          after}));
}

TEST(AndroidKeyDescription, ReadsTheMembersItNeeds) {
  // The result has no field checked for [709]; the member is here to show that it is passed over
  // without an error and leaves the softwareEnforced fields empty.
  const Bytes software = Tlv(kApplicationId, Tlv({0x04}, Bytes(5, 0x61)));
  // Members must rise in tag order, so [1], [600] and [702] have to stay in this sequence.
  const Bytes tee = Cat({Tlv(kPurpose, Tlv({0x31}, Cat({kInt2, kInt3}))),
                         Tlv(kAllApplications, kNull), Tlv(kOrigin, kInt0)});
  auto description = android::KeyDescription::Parse(Description(software, tee));
  // GoogleTest evaluates the streamed text only when the check fails, so error() is not called on
  // a result that holds a value.
  ASSERT_TRUE(description.has_value()) << description.error().text();
  EXPECT_EQ(description->attestation_version, 4);
  EXPECT_EQ(description->attestation_challenge, Bytes(32, 0xC4));
  EXPECT_TRUE(description->software_enforced.purposes.empty());
  EXPECT_FALSE(description->software_enforced.all_applications);
  EXPECT_FALSE(description->software_enforced.origin.has_value());
  EXPECT_EQ(description->tee_enforced.purposes, (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(description->tee_enforced.all_applications);
  // Origin 0 is a value that was read, unlike the empty optional of softwareEnforced above.
  EXPECT_EQ(description->tee_enforced.origin, 0);
}

TEST(AndroidKeyDescription, RejectsWhatIsNotStrictDer) {
  // Valid members to set beside a broken one, so that the broken one alone explains the error.
  const Bytes purpose = Tlv(kPurpose, Tlv({0x31}, kInt2));
  const Bytes origin = Tlv(kOrigin, kInt0);
  struct Rejected {
    const char* name;
    Bytes der;
    std::string error;
  };
  // Tags must strictly rise, so a second [702] is refused just like a lower tag. 02 02 00 00
  // spells zero in two bytes where one is enough. 0x85 is context tag 5 without the constructed
  // bit 0x20, so it cannot wrap another element. The texts lack the "android-key: key
  // description:" prefix because Parse is called here without the verifier.
  const Rejected cases[] = {
      {"empty sequence", Tlv({0x30}, {}),
       "attestationVersion: DER: expected INTEGER, found the end"},
      {"no teeEnforced",
       Tlv({0x30}, Cat({{0x02, 0x01, 0x04},
                        {0x0A, 0x01, 0x01},
                        {0x02, 0x01, 0x29},
                        {0x0A, 0x01, 0x01},
                        {0x04, 0x00},
                        {0x04, 0x00},
                        Tlv({0x30}, {})})),
       "teeEnforced: DER: expected SEQUENCE, found the end"},
      {"security level as INTEGER", Tlv({0x30}, Cat({{0x02, 0x01, 0x04}, {0x02, 0x01, 0x01}})),
       "attestationSecurityLevel: DER: expected ENUMERATED, found INTEGER"},
      {"purpose not a SET", Description({}, Cat({Tlv(kPurpose, kInt2), origin})),
       "teeEnforced: purpose: DER: expected SET, found INTEGER"},
      {"purpose holding an OCTET STRING",
       Description({}, Cat({Tlv(kPurpose, Tlv({0x31}, {0x04, 0x00})), origin})),
       "teeEnforced: purpose: DER: expected INTEGER, found OCTET STRING"},
      {"allApplications with content", Description({}, Tlv(kAllApplications, {0x05, 0x01, 0x00})),
       "teeEnforced: allApplications: NULL has content"},
      {"origin not an INTEGER", Description({}, Cat({purpose, Tlv(kOrigin, {0x04, 0x00})})),
       "teeEnforced: origin: DER: expected INTEGER, found OCTET STRING"},
      {"origin with two values", Description({}, Cat({purpose, Tlv(kOrigin, Cat({kInt0, kInt0}))})),
       "teeEnforced: origin: DER: unexpected data after the last element"},
      {"origin INTEGER not minimal",
       Description({}, Cat({purpose, Tlv(kOrigin, {0x02, 0x02, 0x00, 0x00})})),
       "teeEnforced: origin: DER: INTEGER not in minimal form"},
      {"origin twice", Description({}, Cat({purpose, origin, origin})),
       "teeEnforced: tag [702] does not follow [702] in order"},
      {"IMPLICIT (primitive) member", Description({}, Cat({purpose, {0x85, 0x01, 0x04}})),
       "teeEnforced: member [5] is not EXPLICIT"},
      {"universal member", Description(kInt0, {}),
       "softwareEnforced: member INTEGER is not a context-specific tag"},
      {"trailing bytes after the value", Cat({Description({}, {}), {0x00}}),
       "DER: unexpected data after the last element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto description = android::KeyDescription::Parse(c.der);
    // The lines below read error(), which needs a failed result, so an input accepted by mistake
    // must end the test here.
    ASSERT_FALSE(description.has_value());
    EXPECT_EQ(description.error().text(), c.error);
    EXPECT_EQ(description.error().kind, ErrorKind::kMalformed);
  }
}

}  // namespace
}  // namespace corvane::webauthn
