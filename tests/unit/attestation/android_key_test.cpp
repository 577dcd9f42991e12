// The android-key format: every android-key registration vector, then one mutation per check
// of a known-good vector, with the exact error each check gives.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "webauthn/attestation/android_key.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using std::chrono::system_clock;
using Bytes = std::vector<std::uint8_t>;

// --- a registration vector, reduced to what a format verifier takes ---

Bytes FromBase64Url(const nlohmann::json& text) {
  auto bytes = crypto::DecodeBase64(text.get<std::string>(), crypto::Base64Alphabet::kUrl,
                                    crypto::Base64Padding::kUnpadded);
  if (!bytes) throw std::runtime_error(bytes.error().text());
  return *bytes;
}

system_clock::time_point ParseTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char zone = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &zone) != 7 ||
      zone != 'Z') {
    throw std::runtime_error("not an RFC 3339 UTC time: " + text);
  }
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

struct Registration {
  std::string fmt;
  Bytes auth_data;
  std::array<std::uint8_t, 32> client_data_hash{};
  cbor::Value statement;
  system_clock::time_point now;
  std::string expect;
};

// `path` is relative to the fixtures folder. The vector's "now" is the clock, else the day the vectors were gathered (so later expiries cannot break them).
Registration Load(const std::string& path) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/" + path);
  if (!in) throw std::runtime_error("cannot open " + path);
  const auto vector = nlohmann::json::parse(in);
  const auto& response = vector.at("body").at("response");
  auto object = cbor::Read(FromBase64Url(response.at("attestationObject")));
  if (!object) throw std::runtime_error(path + ": " + object.error().ToError().text());
  auto fmt = object->GetText("fmt");
  auto auth_data = object->GetBytes("authData");
  auto statement = object->Get("attStmt");
  auto hash = crypto::Sha256(FromBase64Url(response.at("clientDataJSON")));
  if (!fmt || !auth_data || !statement || !hash) throw std::runtime_error(path + ": incomplete");
  Registration r;
  r.fmt = std::string(*fmt);
  r.auth_data.assign(auth_data->begin(), auth_data->end());
  r.client_data_hash = *hash;
  r.statement = (*statement)->Clone();
  r.now =
      vector.contains("now") ? ParseTime(vector["now"].get<std::string>()) : ParseTime("2026-12-21T00:00:00Z");
  r.expect = vector.at("expect").get<std::string>();
  return r;
}

Result<AttestationType> Verify(const Registration& r) {
  auto auth_data = AuthenticatorData::Parse(r.auth_data);
  if (!auth_data) return std::unexpected(auth_data.error());
  const auto now = r.now;
  return VerifyAndroidKeyAttestation(
      {*auth_data, r.client_data_hash, r.statement, [now] { return now; }});
}

// --- statement surgery ---

// The statement with member `key` replaced by `value` (added when absent), or dropped when
// `value` is empty.
void SetMember(Registration& r, const std::string& key, std::optional<cbor::Value> value) {
  const auto current = r.statement.AsMap();
  cbor::Value::Map entries;
  for (const auto& entry : *current) {
    if (entry.key.AsText() && *entry.key.AsText() == key) continue;
    entries.push_back({entry.key.Clone(), entry.value.Clone()});
  }
  if (value) entries.push_back({cbor::Value::Text(key), std::move(*value)});
  r.statement = *cbor::Value::FromMap(std::move(entries));
}

Bytes GetBytes(const Registration& r, const std::string& key) {
  auto bytes = r.statement.GetBytes(std::string_view(key));
  if (!bytes) throw std::runtime_error(bytes.error().text());
  return Bytes(bytes->begin(), bytes->end());
}

void EditBytes(Registration& r, const std::string& key, const std::function<void(Bytes&)>& edit) {
  Bytes bytes = GetBytes(r, key);
  edit(bytes);
  SetMember(r, key, cbor::Value::Bytes(std::move(bytes)));
}

const std::string kGood = "attestation/android-key-es256.json";

TEST(AndroidKeyAttestation, EveryVectorVerifiesAsExpected) {
  int seen = 0;
  for (const char* folder : {"webauthn", "attestation"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(CORVANE_FIXTURES_DIR) + "/" + folder)) {
      const std::string file = entry.path().filename().string();
      if (entry.path().extension() != ".json" ||
          (file.rfind("registration-android-key", 0) != 0 && file.rfind("android-key-", 0) != 0)) {
        continue;
      }
      SCOPED_TRACE(file);
      const Registration r = Load(std::string(folder) + "/" + file);
      ASSERT_EQ(r.fmt, "android-key");
      const auto result = Verify(r);
      if (r.expect == "ok") {
        ASSERT_TRUE(result.has_value()) << result.error().text();
        EXPECT_EQ(*result, AttestationType::kBasic);
      } else {
        EXPECT_FALSE(result.has_value());
      }
      ++seen;
    }
  }
  EXPECT_GT(seen, 0);
}

struct Case {
  const char* name;
  std::string vector;
  std::function<void(Registration&)> mutate;
  std::string error;
  ErrorKind kind;
};

void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registration r = Load(c.vector);
    if (c.mutate) c.mutate(r);
    const auto result = Verify(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(result.error().kind, c.kind);
  }
}

TEST(AndroidKeyAttestation, StatementAndSignature) {
  using K = ErrorKind;
  auto drop = [](const char* key) { return [=](Registration& r) { SetMember(r, key, {}); }; };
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
      {"expired", kGood, [](Registration& r) { r.now = ParseTime("2030-01-01T00:00:01Z"); },
       "android-key: x5c item 0: certificate has expired", K::kMismatch},
      {"not yet valid", kGood, [](Registration& r) { r.now = ParseTime("2024-12-31T23:59:59Z"); },
       "android-key: x5c item 0: certificate is not yet valid", K::kMismatch},
  });
}

TEST(AndroidKeyAttestation, KeyDescription) {
  using K = ErrorKind;
  auto file = [](const char* name) { return std::string("attestation/") + name; };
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
  Bytes out(tag);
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
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Bytes kInt2 = {0x02, 0x01, 0x02};
const Bytes kInt3 = {0x02, 0x01, 0x03};
const Bytes kInt0 = {0x02, 0x01, 0x00};
const Bytes kNull = {0x05, 0x00};
// Context tags [1], [600], [702] and [709], EXPLICIT (constructed).
constexpr std::initializer_list<std::uint8_t> kPurpose = {0xA1};
constexpr std::initializer_list<std::uint8_t> kAllApplications = {0xBF, 0x84, 0x58};
constexpr std::initializer_list<std::uint8_t> kOrigin = {0xBF, 0x85, 0x3E};
constexpr std::initializer_list<std::uint8_t> kApplicationId = {0xBF, 0x85, 0x45};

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
  const Bytes software = Tlv(kApplicationId, Tlv({0x04}, Bytes(5, 0x61)));
  const Bytes tee = Cat({Tlv(kPurpose, Tlv({0x31}, Cat({kInt2, kInt3}))),
                         Tlv(kAllApplications, kNull), Tlv(kOrigin, kInt0)});
  auto description = android::KeyDescription::Parse(Description(software, tee));
  ASSERT_TRUE(description.has_value()) << description.error().text();
  EXPECT_EQ(description->attestation_version, 4);
  EXPECT_EQ(description->attestation_challenge, Bytes(32, 0xC4));
  EXPECT_TRUE(description->software_enforced.purposes.empty());
  EXPECT_FALSE(description->software_enforced.all_applications);
  EXPECT_FALSE(description->software_enforced.origin.has_value());
  EXPECT_EQ(description->tee_enforced.purposes, (std::vector<std::int64_t>{2, 3}));
  EXPECT_TRUE(description->tee_enforced.all_applications);
  EXPECT_EQ(description->tee_enforced.origin, 0);
}

TEST(AndroidKeyDescription, RejectsWhatIsNotStrictDer) {
  const Bytes purpose = Tlv(kPurpose, Tlv({0x31}, kInt2));
  const Bytes origin = Tlv(kOrigin, kInt0);
  struct Rejected {
    const char* name;
    Bytes der;
    std::string error;
  };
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
    ASSERT_FALSE(description.has_value());
    EXPECT_EQ(description.error().text(), c.error);
    EXPECT_EQ(description.error().kind, ErrorKind::kMalformed);
  }
}

}  // namespace
}  // namespace corvane::webauthn
