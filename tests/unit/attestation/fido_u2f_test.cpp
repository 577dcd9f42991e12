// The fido-u2f format: every fido-u2f registration vector, then one mutation per check of
// the W3C vector and of a real security key's.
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
  return VerifyFidoU2fAttestation(
      {*parsed, r.client_data_hash, r.statement, [now] { return now; }});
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

cbor::Value FlippedBit(std::span<const std::uint8_t> bytes, std::size_t index) {
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  copy.at(index) ^= 0x01;
  return cbor::Value::Bytes(std::move(copy));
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

// One certificate of the X.509 helper fixtures.
std::vector<std::uint8_t> FixtureCertificate(const std::string& name) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/attestation/x509-certificates.json");
  return FromBase64Url(nlohmann::json::parse(in).at("certificates").at(name));
}

// The authenticator data with its credential public key replaced by `key` (a COSE_Key).
std::vector<std::uint8_t> WithCredentialKey(const std::vector<std::uint8_t>& auth_data,
                                            std::span<const std::uint8_t> key) {
  auto parsed = AuthenticatorData::Parse(auth_data);
  const std::size_t key_offset = 55 + parsed->attested_credential->credential_id.size();
  std::vector<std::uint8_t> out(auth_data.begin(), auth_data.begin() + key_offset);
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

std::vector<std::uint8_t> CredentialKeyOf(const std::string& file) {
  const Registration r = Load(file);
  return AuthenticatorData::Parse(r.auth_data)->attested_credential->public_key_raw;
}

// --- the vectors ---

TEST(FidoU2fAttestation, RegistrationVectors) {
  for (const char* file : {
           "webauthn/registration-fido-u2f-es256-w3c-1.json",  // non-zero AAGUID: not checked
           "webauthn/registration-fido-u2f-pywebauthn-1.json",
           "webauthn/registration-fido-u2f-pywebauthn-2.json",
           "webauthn/registration-fido-u2f-simplewebauthn-1.json",
       }) {
    SCOPED_TRACE(file);
    auto result = Verify(Load(file));
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, AttestationType::kBasic);
  }
}

struct Mutation {
  std::string name;
  std::function<void(Registration&)> mutate;
  std::string error;
  ErrorKind kind;
};

TEST(FidoU2fAttestation, Mutations) {
  const std::vector<std::uint8_t> p384_cert = FixtureCertificate("p384");
  const std::vector<std::uint8_t> rs256_key =
      CredentialKeyOf("webauthn/registration-packed-rs256-w3c-1.json");
  const std::vector<std::uint8_t> es384_key =
      CredentialKeyOf("webauthn/registration-packed-es384-w3c-1.json");
  const Mutation mutations[] = {
      {"sig dropped", [](Registration& r) { r.statement = Without(r.statement, "sig"); },
       "fido-u2f: CBOR map key \"sig\": missing", ErrorKind::kMalformed},
      {"sig as an array",
       [](Registration& r) { r.statement = With(r.statement, "sig", CertificateArray({})); },
       "fido-u2f: CBOR map key \"sig\": expected byte string, found array", ErrorKind::kMalformed},
      {"x5c dropped", [](Registration& r) { r.statement = Without(r.statement, "x5c"); },
       "fido-u2f: CBOR map key \"x5c\": missing", ErrorKind::kMalformed},
      {"alg added",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Integer(-7)); },
       "fido-u2f: unexpected statement member", ErrorKind::kMalformed},
      {"x5c empty",
       [](Registration& r) { r.statement = With(r.statement, "x5c", CertificateArray({})); },
       "fido-u2f: x5c is empty", ErrorKind::kMalformed},
      {"x5c of two certificates",
       [](Registration& r) {
         r.statement = With(r.statement, "x5c",
                            CertificateArray({X5cItem(r.statement, 0), X5cItem(r.statement, 0)}));
       },
       "fido-u2f: x5c must hold exactly one certificate", ErrorKind::kMalformed},
      {"certificate key on P-384",
       [&](Registration& r) {
         r.statement = With(r.statement, "x5c", CertificateArray({p384_cert}));
       },
       "fido-u2f: attestation certificate key must be an EC P-256 key", ErrorKind::kMismatch},
      {"credential key RS256",
       [&](Registration& r) { r.auth_data = WithCredentialKey(r.auth_data, rs256_key); },
       "fido-u2f: credential public key must be an ES256 EC2 key", ErrorKind::kMismatch},
      {"credential key ES384",
       [&](Registration& r) { r.auth_data = WithCredentialKey(r.auth_data, es384_key); },
       "fido-u2f: credential public key must be an ES256 EC2 key", ErrorKind::kMismatch},
      {"signature bit flipped",
       [](Registration& r) {
         r.statement = With(r.statement, "sig", FlippedBit(*r.statement.GetBytes("sig"), 12));
       },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
      {"rpIdHash changed", [](Registration& r) { r.auth_data[0] ^= 0x01; },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
      {"credential ID changed", [](Registration& r) { r.auth_data[55] ^= 0x01; },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
      {"client data hash changed", [](Registration& r) { r.client_data_hash[5] ^= 0x01; },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
  };
  for (const char* file : {"webauthn/registration-fido-u2f-es256-w3c-1.json",
                           "webauthn/registration-fido-u2f-pywebauthn-1.json"}) {
    SCOPED_TRACE(file);
    const Registration good = Load(file);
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
}

// Bytes the signature does not cover (flags, counter, AAGUID) may change freely.
TEST(FidoU2fAttestation, SignatureCoversOnlyTheU2fFields) {
  Registration r = Load("webauthn/registration-fido-u2f-es256-w3c-1.json");
  r.auth_data[32] ^= 0x04;  // UV
  r.auth_data[36] ^= 0x01;  // signCount
  r.auth_data[40] ^= 0x01;  // AAGUID
  auto result = Verify(r);
  EXPECT_TRUE(result.has_value()) << result.error().text();
}

TEST(FidoU2fAttestation, CertificateValidityUnderTheClock) {
  // The security key's certificate: 2014-08-01T00:00:00Z .. 2050-09-04T00:00:00Z.
  Registration r = Load("webauthn/registration-fido-u2f-pywebauthn-1.json");
  const struct {
    const char* now;
    const char* error;
  } cases[] = {
      {"2014-07-31T23:59:59Z", "fido-u2f: x5c item 0: certificate is not yet valid"},
      {"2014-08-01T00:00:00Z", nullptr},
      {"2050-09-04T00:00:00Z", nullptr},
      {"2050-09-04T00:00:01Z", "fido-u2f: x5c item 0: certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    r.now = ParseTime(c.now);
    auto result = Verify(r);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvane::webauthn
