// The none format: every none registration vector, and the statements it refuses.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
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

std::vector<std::uint8_t> FromBase64Url(const nlohmann::json& text) {
  auto bytes = crypto::DecodeBase64(text.get<std::string>(), crypto::Base64Alphabet::kUrl,
                                    crypto::Base64Padding::kUnpadded);
  if (!bytes) throw std::runtime_error(bytes.error().text());
  return *bytes;
}

struct Registration {
  std::vector<std::uint8_t> auth_data;
  std::array<std::uint8_t, 32> client_data_hash{};
  cbor::Value statement;
};

Registration Load(const std::string& path) {
  std::ifstream in(std::string(CORVANE_FIXTURES_DIR) + "/" + path);
  if (!in) throw std::runtime_error("cannot open " + path);
  const auto json = nlohmann::json::parse(in);
  const auto& response = json.at("body").at("response");
  auto object = cbor::Read(FromBase64Url(response.at("attestationObject")));
  if (!object) throw std::runtime_error(object.error().ToError().text());
  auto auth_data = object->GetBytes("authData");
  auto statement = object->Get("attStmt");
  auto hash = crypto::Sha256(FromBase64Url(response.at("clientDataJSON")));
  if (!auth_data || !statement || !hash) throw std::runtime_error(path + ": incomplete");
  return {{auth_data->begin(), auth_data->end()}, *hash, (*statement)->Clone()};
}

Result<AttestationType> Verify(const Registration& r, const cbor::Value& statement) {
  auto parsed = AuthenticatorData::Parse(r.auth_data);
  if (!parsed) return std::unexpected(parsed.error());
  return VerifyNoneAttestation({*parsed, r.client_data_hash, statement, SystemNow});
}

TEST(NoneAttestation, RegistrationVectors) {
  const struct {
    const char* file;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"webauthn/registration-none-es256-w3c-1.json", nullptr},
      {"webauthn/registration-none-es256-crossorigin-w3c-1.json", nullptr},
      {"webauthn/registration-none-es256-longid-w3c-1.json", nullptr},
      {"webauthn/registration-none-es256-toporigin-w3c-1.json", nullptr},
      {"webauthn/registration-none-pywebauthn-1.json", nullptr},
      {"webauthn/registration-none-pywebauthn-2.json", nullptr},
      {"webauthn/registration-none-simplewebauthn-1.json", nullptr},
      // Its fault is the rpIdHash, which the ceremony checks; none has nothing to verify.
      {"webauthn/registration-none-w3c-neg-1.json", nullptr},
      {"webauthn/registration-none-pywebauthn-neg-1.json", "Invalid attestation format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Registration r = Load(c.file);
    auto result = Verify(r, r.statement);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().text();
      EXPECT_EQ(*result, AttestationType::kNone);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST(NoneAttestation, AnythingButAnEmptyMapIsRefused) {
  const Registration r = Load("webauthn/registration-none-es256-w3c-1.json");
  cbor::Value::Map one_member;
  one_member.push_back({cbor::Value::Text("x5c"), cbor::Value::FromArray({})});
  cbor::Value::Map integer_key;
  integer_key.push_back({cbor::Value::Integer(1), cbor::Value::Null()});
  cbor::Value statements[] = {
      *cbor::Value::FromMap(std::move(one_member)),
      *cbor::Value::FromMap(std::move(integer_key)),
      cbor::Value::FromArray({}),
      cbor::Value::Bytes({}),
      cbor::Value::Null(),
  };
  for (const auto& statement : statements) {
    SCOPED_TRACE(static_cast<int>(statement.type()));
    auto result = Verify(r, statement);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "Invalid attestation format");
    EXPECT_EQ(result.error().kind, ErrorKind::kMalformed);
  }
}

}  // namespace
}  // namespace corvane::webauthn
