// The android-safetynet format: every android-safetynet registration vector, then one mutation
// per check of a known-good RS256 and ES256 vector, with the exact error each check gives.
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
#include "webauthn/attestation/android_safetynet.h"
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
  return VerifyAndroidSafetyNetAttestation(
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

// --- the JWS inside "response" ---

std::string Response(const Registration& r) {
  const Bytes bytes = GetBytes(r, "response");
  return std::string(bytes.begin(), bytes.end());
}

void SetResponse(Registration& r, const std::string& response) {
  SetMember(r, "response", cbor::Value::Bytes(Bytes(response.begin(), response.end())));
}

std::vector<std::string> Parts(const std::string& compact) {
  std::vector<std::string> parts(1);
  for (char c : compact) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : ".") + part;
  return out;
}

std::string ToBase64Url(const Bytes& bytes) {
  return crypto::EncodeBase64(bytes, crypto::Base64Alphabet::kUrl,
                              crypto::Base64Padding::kUnpadded);
}

std::string ToBase64Url(const std::string& text) {
  return ToBase64Url(Bytes(text.begin(), text.end()));
}

// Rewrites the JOSE header; the signature is left as it was.
void EditHeader(Registration& r, const std::function<void(nlohmann::json&)>& edit) {
  auto parts = Parts(Response(r));
  const Bytes header = FromBase64Url(parts[0]);
  auto json = nlohmann::json::parse(header.begin(), header.end());
  edit(json);
  parts[0] = ToBase64Url(json.dump());
  SetResponse(r, Join(parts));
}

void EditSignature(Registration& r, const std::function<void(Bytes&)>& edit) {
  auto parts = Parts(Response(r));
  Bytes signature = FromBase64Url(parts[2]);
  edit(signature);
  parts[2] = ToBase64Url(signature);
  SetResponse(r, Join(parts));
}

const std::string kRs256 = "attestation/android-safetynet-rs256.json";
const std::string kEs256 = "attestation/android-safetynet-es256.json";

// The vectors' JWS timestampMs; their "now" is 30 seconds later.
system_clock::time_point Timestamp(const std::string& path) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/" + path);
  const auto vector = nlohmann::json::parse(in);
  return system_clock::time_point(
      std::chrono::milliseconds(vector.at("safetynet_timestamp_ms").get<std::int64_t>()));
}

TEST(AndroidSafetyNetAttestation, EveryVectorVerifiesAsExpected) {
  int seen = 0;
  for (const char* folder : {"webauthn", "attestation"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(CORVANE_FIXTURES_DIR) + "/" + folder)) {
      const std::string file = entry.path().filename().string();
      if (entry.path().extension() != ".json" ||
          (file.rfind("registration-android-safetynet", 0) != 0 &&
           file.rfind("android-safetynet-", 0) != 0)) {
        continue;
      }
      SCOPED_TRACE(file);
      const Registration r = Load(std::string(folder) + "/" + file);
      ASSERT_EQ(r.fmt, "android-safetynet");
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

TEST(AndroidSafetyNetAttestation, StatementAndJws) {
  using K = ErrorKind;
  auto response = [](std::string text) {
    return [text](Registration& r) { SetResponse(r, text); };
  };
  auto header = [](std::function<void(nlohmann::json&)> edit) {
    return [edit](Registration& r) { EditHeader(r, edit); };
  };
  RunCases({
      {"no ver", kRs256, [](Registration& r) { SetMember(r, "ver", {}); },
       "android-safetynet: CBOR map key \"ver\": missing", K::kMalformed},
      {"ver empty", kRs256, [](Registration& r) { SetMember(r, "ver", cbor::Value::Text("")); },
       "android-safetynet: ver is empty", K::kMalformed},
      {"ver not text", kRs256,
       [](Registration& r) { SetMember(r, "ver", cbor::Value::Unsigned(212621037)); },
       "android-safetynet: CBOR map key \"ver\": expected text string, found unsigned integer",
       K::kMalformed},
      {"no response", kRs256, [](Registration& r) { SetMember(r, "response", {}); },
       "android-safetynet: CBOR map key \"response\": missing", K::kMalformed},
      {"response as text", kRs256,
       [](Registration& r) { SetMember(r, "response", cbor::Value::Text(Response(r))); },
       "android-safetynet: CBOR map key \"response\": expected byte string, found text string",
       K::kMalformed},
      {"two parts", kRs256, response("eyJ9.eyJ9"),
       "android-safetynet: response: JWS is not three dot-separated parts", K::kMalformed},
      {"four parts", kRs256, [](Registration& r) { SetResponse(r, Response(r) + ".AAAA"); },
       "android-safetynet: response: JWS is not three dot-separated parts", K::kMalformed},
      {"empty signature", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         parts[2].clear();
         SetResponse(r, Join(parts));
       },
       "android-safetynet: response: JWS signature is empty", K::kMalformed},
      {"padded header", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         parts[0] = "eyJ9=";
         SetResponse(r, Join(parts));
       },
       "android-safetynet: response: JWS header: illegal base64 data at input byte 4",
       K::kMalformed},
      {"header not JSON", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         parts[0] = ToBase64Url(std::string("{\"alg\":"));
         SetResponse(r, Join(parts));
       },
       "android-safetynet: JWS header is not a JSON object", K::kMalformed},
      {"header an array", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         parts[0] = ToBase64Url(std::string("[]"));
         SetResponse(r, Join(parts));
       },
       "android-safetynet: JWS header is not a JSON object", K::kMalformed},
      {"no alg", kRs256, header([](nlohmann::json& h) { h.erase("alg"); }),
       "android-safetynet: JWS header alg is missing or not a string", K::kMalformed},
      {"alg HS256", kRs256, header([](nlohmann::json& h) { h["alg"] = "HS256"; }),
       "android-safetynet: JWS alg \"HS256\" is not supported", K::kUnsupported},
      {"alg none", kRs256, header([](nlohmann::json& h) { h["alg"] = "none"; }),
       "android-safetynet: JWS alg \"none\" is not supported", K::kUnsupported},
      {"crit", kRs256, header([](nlohmann::json& h) { h["crit"] = {"exp"}; }),
       "android-safetynet: JWS header crit is not supported", K::kUnsupported},
      {"no x5c", kRs256, header([](nlohmann::json& h) { h.erase("x5c"); }),
       "android-safetynet: JWS header x5c is missing", K::kMalformed},
      {"x5c empty", kRs256, header([](nlohmann::json& h) { h["x5c"] = nlohmann::json::array(); }),
       "android-safetynet: JWS header x5c is empty", K::kMalformed},
      {"x5c a string", kRs256, header([](nlohmann::json& h) { h["x5c"] = h["x5c"][0]; }),
       "android-safetynet: JWS header x5c is not an array", K::kMalformed},
      {"x5c item a number", kRs256, header([](nlohmann::json& h) { h["x5c"][0] = 1; }),
       "android-safetynet: JWS header x5c item 0 is not a string", K::kMalformed},
      {"x5c item not base64", kRs256, header([](nlohmann::json& h) { h["x5c"][1] = "MII-"; }),
       "android-safetynet: JWS header x5c item 1: illegal base64 data at input byte 3",
       K::kMalformed},
      {"x5c item not a certificate", kRs256,
       header([](nlohmann::json& h) { h["x5c"][0] = "MAA="; }),
       "android-safetynet: JWS header x5c item 0: certificate does not parse", K::kMalformed},
      {"header rewritten", kRs256, header([](nlohmann::json& h) { h["kid"] = "1"; }),
       "android-safetynet: JWS signature does not verify with the leaf key", K::kBadSignature},
      {"signature bit", kRs256,
       [](Registration& r) { EditSignature(r, [](Bytes& s) { s[100] ^= 0x01; }); },
       "android-safetynet: JWS signature does not verify with the leaf key", K::kBadSignature},
      {"ES256 signature bit", kEs256,
       [](Registration& r) { EditSignature(r, [](Bytes& s) { s[40] ^= 0x01; }); },
       "android-safetynet: JWS signature does not verify with the leaf key", K::kBadSignature},
      {"ES256 signature in DER, not R || S", kEs256,
       [](Registration& r) {
         EditSignature(r, [](Bytes& s) { s = *safetynet::EcdsaSignatureToDer(Bytes(s), 32); });
       },
       "android-safetynet: JWS signature: ECDSA signature is not 64 bytes", K::kMalformed},
      {"RS256 claimed for an EC leaf", kEs256,
       header([](nlohmann::json& h) { h["alg"] = "RS256"; }),
       "android-safetynet: JWS signature: the key does not fit COSE algorithm RS256", K::kMismatch},
  });
}

TEST(AndroidSafetyNetAttestation, LeafAndPayload) {
  using K = ErrorKind;
  const auto timestamp = Timestamp(kRs256);
  RunCases({
      {"leaf issued to another host", "attestation/android-safetynet-hostname.json", nullptr,
       "android-safetynet: leaf certificate is not issued to attest.android.com", K::kMismatch},
      {"expired leaf", kRs256, [](Registration& r) { r.now = ParseTime("2030-01-01T00:00:01Z"); },
       "android-safetynet: x5c item 0: certificate has expired", K::kMismatch},
      {"another client data hash", kRs256, [](Registration& r) { r.client_data_hash[0] ^= 1; },
       "android-safetynet: nonce is not the hash of authData and clientDataHash", K::kMismatch},
      {"no nonce", "attestation/android-safetynet-no-nonce.json", nullptr,
       "android-safetynet: JWS payload nonce is missing or not a string", K::kMalformed},
      {"ctsProfileMatch false", "attestation/android-safetynet-cts-false.json", nullptr,
       "android-safetynet: ctsProfileMatch is false", K::kMismatch},
      {"timestampMs a string", "attestation/android-safetynet-timestamp-text.json", nullptr,
       "android-safetynet: JWS payload timestampMs is missing or not an integer", K::kMalformed},
      {"timestamp 60.001 s old", kRs256,
       [=](Registration& r) { r.now = timestamp + std::chrono::milliseconds(60'001); },
       "android-safetynet: timestamp is more than 60 seconds old", K::kMismatch},
      {"timestamp 61 s old", kRs256,
       [=](Registration& r) { r.now = timestamp + std::chrono::seconds(61); },
       "android-safetynet: timestamp is more than 60 seconds old", K::kMismatch},
      {"timestamp 1 ms ahead", kRs256,
       [=](Registration& r) { r.now = timestamp - std::chrono::milliseconds(1); },
       "android-safetynet: timestamp is in the future", K::kMismatch},
      {"real vector, 61 s after its timestamp",
       "webauthn/registration-android-safetynet-pywebauthn-1.json",
       [](Registration& r) {
         r.now = system_clock::time_point(std::chrono::milliseconds(1630703240057 + 61'000));
       },
       "android-safetynet: timestamp is more than 60 seconds old", K::kMismatch},
  });
}

TEST(AndroidSafetyNetAttestation, TimestampWindowIncludesBothEnds) {
  const auto timestamp = Timestamp(kRs256);
  for (const auto age : {std::chrono::milliseconds(0), std::chrono::milliseconds(60'000)}) {
    SCOPED_TRACE(age.count());
    Registration r = Load(kRs256);
    r.now = timestamp + age;
    const auto result = Verify(r);
    EXPECT_TRUE(result.has_value()) << result.error().text();
  }
}

TEST(AndroidSafetyNetJws, EcdsaSignatureToDer) {
  struct Conversion {
    const char* name;
    Bytes raw;
    Bytes der;
  };
  Bytes low(64, 0x00);
  low[31] = 0x01;
  low[63] = 0x7F;
  Bytes high(64, 0xFF);
  Bytes high_der = {0x30, 0x46, 0x02, 0x21, 0x00};
  high_der.insert(high_der.end(), 32, 0xFF);
  high_der.insert(high_der.end(), {0x02, 0x21, 0x00});
  high_der.insert(high_der.end(), 32, 0xFF);
  const Conversion cases[] = {
      // Leading zero bytes go; a set top bit gets a zero byte, since INTEGERs are signed.
      {"small values", low, {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x7F}},
      {"top bits set", high, high_der},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = safetynet::EcdsaSignatureToDer(c.raw, 32);
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(*der, c.der);
  }
  // P-521: 138 content bytes need the long length form.
  auto p521 = safetynet::EcdsaSignatureToDer(Bytes(132, 0xFF), 66);
  ASSERT_TRUE(p521.has_value());
  EXPECT_EQ(Bytes(p521->begin(), p521->begin() + 3), (Bytes{0x30, 0x81, 0x8A}));
  EXPECT_EQ(p521->size(), 3u + 138u);
}

}  // namespace
}  // namespace corvane::webauthn
