// The none format: every none registration vector, and the statements it refuses.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vectors.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using testing::Load;
using testing::Registration;

// The vector with `statement` in place of its own.
Status Verify(const Registration& r, const cbor::Value& statement) {
  // The registration is const and is used again for further statements, so the replacement is made
  // in a clone and one statement cannot carry over into the next call.
  Registration with = r.Clone();
  with.statement = statement.Clone();
  return testing::VerifyWith(VerifyNoneAttestation, with);
}

TEST(NoneAttestation, RegistrationVectors) {
  // A negative vector need not fail here: of the two, the last is refused by the format check
  // itself, while the other verifies.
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
    // The vector's own statement goes through the same helper, so both tests take the same path to
    // the verifier.
    auto result = Verify(r, r.statement);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST(NoneAttestation, AnythingButAnEmptyMapIsRefused) {
  const Registration r = Load("webauthn/registration-none-es256-w3c-1.json");
  // The member's value is an empty array, but the map still has a member, and that is enough for a
  // refusal.
  cbor::Value::Map one_member;
  one_member.push_back({cbor::Value::Text("x5c"), cbor::Value::FromArray({})});
  // An integer key with a null value shows that neither the type of the key nor an empty-looking
  // value excuses a member.
  cbor::Value::Map integer_key;
  integer_key.push_back({cbor::Value::Integer(1), cbor::Value::Null()});
  // FromMap returns a result that has to be unwrapped, unlike the other constructors here. The
  // last three statements hold nothing but are not maps, so being empty is not sufficient either.
  cbor::Value statements[] = {
      *cbor::Value::FromMap(std::move(one_member)),
      *cbor::Value::FromMap(std::move(integer_key)),
      cbor::Value::FromArray({}),
      cbor::Value::Bytes({}),
      cbor::Value::Null(),
  };
  for (const auto& statement : statements) {
    // The label is the numeric CBOR type, so the two map statements share one.
    SCOPED_TRACE(static_cast<int>(statement.type()));
    auto result = Verify(r, statement);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "Invalid attestation format");
    // A wrong type and a non-empty map are the same kind of error, so callers cannot tell them
    // apart.
    EXPECT_EQ(result.error().kind, ErrorKind::kMalformed);
  }
}

}  // namespace
}  // namespace corvane::webauthn
