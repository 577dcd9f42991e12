// The apple format: every apple registration vector, then one mutation per check of a
// known-good vector.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using std::chrono::system_clock;

// --- registration vectors reduced to what a format verifier takes ---

std::vector<std::uint8_t> FromBase64Url(const nlohmann::json& text) {
  auto bytes = crypto::DecodeBase64(text.get<std::string>(), crypto::Base64Alphabet::kUrl,
                                    crypto::Base64Padding::kUnpadded);
  if (!bytes) throw std::runtime_error(bytes.error().text());
  return *bytes;
}

system_clock::time_point ParseTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char z = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
      z != 'Z') {
    throw std::runtime_error("not an RFC 3339 UTC time: " + text);
  }
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

struct Registration {
  std::vector<std::uint8_t> auth_data;
  std::array<std::uint8_t, 32> client_data_hash{};
  cbor::Value statement;
  system_clock::time_point now;

  Registration Clone() const { return {auth_data, client_data_hash, statement.Clone(), now}; }
};

// `path` is relative to the fixtures folder; the vector's "now" is the clock, else the day the vectors were gathered (so later expiries cannot break them).
Registration Load(const std::string& path) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/" + path);
  if (!in) throw std::runtime_error("cannot open " + path);
  const auto json = nlohmann::json::parse(in);
  const auto& response = json.at("body").at("response");
  auto object = cbor::Read(FromBase64Url(response.at("attestationObject")));
  if (!object) throw std::runtime_error(object.error().ToError().text());
  Registration r;
  auto auth_data = object->GetBytes("authData");
  auto statement = object->Get("attStmt");
  auto hash = crypto::Sha256(FromBase64Url(response.at("clientDataJSON")));
  if (!auth_data || !statement || !hash) throw std::runtime_error(path + ": incomplete");
  r.auth_data.assign(auth_data->begin(), auth_data->end());
  r.statement = (*statement)->Clone();
  r.client_data_hash = *hash;
  r.now = json.contains("now") ? ParseTime(json["now"].get<std::string>()) : ParseTime("2026-12-21T00:00:00Z");
  return r;
}

Result<AttestationType> Verify(const Registration& r) {
  auto parsed = AuthenticatorData::Parse(r.auth_data);
  if (!parsed) return std::unexpected(parsed.error());
  const auto now = r.now;
  return VerifyAppleAttestation({*parsed, r.client_data_hash, r.statement, [now] { return now; }});
}

// `map` with member `key` replaced by `value`, or dropped when `value` is empty.
cbor::Value With(const cbor::Value& map, std::string_view key, std::optional<cbor::Value> value) {
  cbor::Value::Map entries;
  const std::span<const cbor::MapEntry> members = *map.AsMap();
  for (const auto& entry : members) {
    auto name = entry.key.AsText();
    if (name && *name == key) continue;
    entries.push_back({entry.key.Clone(), entry.value.Clone()});
  }
  if (value) entries.push_back({cbor::Value::Text(std::string(key)), std::move(*value)});
  return *cbor::Value::FromMap(std::move(entries));
}

cbor::Value Without(const cbor::Value& map, std::string_view key) {
  return With(map, key, std::nullopt);
}

cbor::Value CertificateArray(std::vector<std::vector<std::uint8_t>> certs) {
  cbor::Value::Array items;
  for (auto& cert : certs) items.push_back(cbor::Value::Bytes(std::move(cert)));
  return cbor::Value::FromArray(std::move(items));
}

std::vector<std::uint8_t> X5cItem(const cbor::Value& statement, std::size_t i) {
  auto bytes = (*statement.GetArray("x5c"))[i].AsBytes();
  return {bytes->begin(), bytes->end()};
}

// --- the vectors ---

struct VectorCase {
  std::string file;
  std::string error;  // empty: verifies as anonymous CA attestation
};

TEST(AppleAttestation, RegistrationVectors) {
  const VectorCase cases[] = {
      {"webauthn/registration-apple-es256-w3c-1.json", ""},
      {"webauthn/registration-apple-pywebauthn-1.json", ""},
      {"attestation/apple-p256.json", ""},
      {"attestation/apple-key-mismatch.json",
       "apple: credential public key does not match the credential certificate"},
      {"attestation/apple-no-nonce.json", "apple: credential certificate has no nonce extension"},
      {"attestation/apple-nonce-untagged.json",
       "apple: nonce extension: DER: expected SEQUENCE, found OCTET STRING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = Verify(Load(c.file));
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().text();
      EXPECT_EQ(*result, AttestationType::kAnonCA);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

struct Mutation {
  std::string name;
  std::function<void(Registration&)> mutate;
  std::string error;
  ErrorKind kind;
};

TEST(AppleAttestation, Mutations) {
  const Mutation mutations[] = {
      {"x5c dropped", [](Registration& r) { r.statement = Without(r.statement, "x5c"); },
       "apple: CBOR map key \"x5c\": missing", ErrorKind::kMalformed},
      {"alg added",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Integer(-7)); },
       "apple: unexpected statement member", ErrorKind::kMalformed},
      {"x5c empty",
       [](Registration& r) { r.statement = With(r.statement, "x5c", CertificateArray({})); },
       "apple: x5c is empty", ErrorKind::kMalformed},
      {"x5c item not bytes",
       [](Registration& r) {
         cbor::Value::Array items;
         items.push_back(cbor::Value::Text("certificate"));
         r.statement = With(r.statement, "x5c", cbor::Value::FromArray(std::move(items)));
       },
       "apple: x5c item 0 is not a byte string", ErrorKind::kMalformed},
      {"nonce over other authData: counter changed",
       [](Registration& r) { r.auth_data[36] ^= 0x01; },
       "apple: nonce extension does not match the registration", ErrorKind::kMismatch},
      {"nonce over other client data", [](Registration& r) { r.client_data_hash[0] ^= 0x01; },
       "apple: nonce extension does not match the registration", ErrorKind::kMismatch},
      {"certificates in the wrong order",
       [](Registration& r) {
         r.statement = With(r.statement, "x5c",
                            CertificateArray({X5cItem(r.statement, 1), X5cItem(r.statement, 0)}));
       },
       "apple: credential certificate has no nonce extension", ErrorKind::kMismatch},
      {"expired", [](Registration& r) { r.now = ParseTime("2034-01-01T00:00:01Z"); },
       "apple: x5c item 0: certificate has expired", ErrorKind::kMismatch},
      {"not yet valid", [](Registration& r) { r.now = ParseTime("2023-12-31T23:59:59Z"); },
       "apple: x5c item 0: certificate is not yet valid", ErrorKind::kMismatch},
  };
  const Registration good = Load("attestation/apple-p256.json");
  ASSERT_TRUE(Verify(good).has_value());
  for (const auto& m : mutations) {
    SCOPED_TRACE(m.name);
    Registration r = good.Clone();
    m.mutate(r);
    auto result = Verify(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), m.error);
    EXPECT_EQ(result.error().kind, m.kind);
  }
}

// The real device's credential certificate lives three days, from 2021-08-31T23:02:07Z.
TEST(AppleAttestation, RealDeviceChainUnderTheClock) {
  Registration r = Load("webauthn/registration-apple-pywebauthn-1.json");
  const struct {
    const char* now;
    const char* error;
  } cases[] = {
      {"2021-08-31T23:02:06Z", "apple: x5c item 0: certificate is not yet valid"},
      {"2021-09-03T23:02:08Z", "apple: x5c item 0: certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    r.now = ParseTime(c.now);
    auto result = Verify(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
  }
}

}  // namespace
}  // namespace corvane::webauthn
