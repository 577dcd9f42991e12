// Every vector under tests/fixtures/webauthn through the foundation layer: client data and
// origin, attestation object and authenticator data, the credential key, and for assertions
// the signature itself. The ceremonies' own checks are tested where they live.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/digest.h"
#include "support/test_support.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/client_data.h"
#include "webauthn/cose_key.h"
#include "webauthn/origin.h"

namespace corvane::webauthn {
namespace {

using test_support::FromBase64Url;
using test_support::ToHex;

// Negative vectors whose single mutation this layer sees, by what it breaks.
const std::set<std::string> kBadAssertionSignature = {
    "authentication-eddsa-pywebauthn-neg-1.json",
    "authentication-es256-w3c-neg-1.json",
    "authentication-rs256-pywebauthn-neg-1.json",  // signed by another key
    "authentication-rs256-pywebauthn-neg-2.json",
};
// The file sets hold exceptions: a listed file must fail that one comparison, and a file not
// listed must pass it.
const std::set<std::string> kWrongChallenge = {"authentication-es256-pywebauthn-neg-1.json"};
const std::set<std::string> kWrongOrigin = {"registration-packed-pywebauthn-neg-1.json"};
const std::set<std::string> kWrongRpIdHash = {"registration-none-w3c-neg-1.json"};

// COSE algorithms of credential keys this system does not verify with.
constexpr std::int64_t kEd448 = -53;

// Each file goes through client data, origin, authenticator data and credential key in turn.
// Registrations take the authenticator data from the attestation object and stop after the key
// checks; assertions take it directly and go on to the signature. A negative vector named in none
// of the sets must pass these checks like a positive one.
TEST(Vectors, AllVectorsThroughParsersKeysAndSignatures) {
  const auto files = test_support::FixtureFiles("webauthn");
  // Guards against a missing or partly read directory, where the loop would pass having tested
  // little. Adding or removing a vector means changing this number.
  EXPECT_EQ(files.size(), 66u);
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto v = test_support::ReadFixture("webauthn/" + file);
    ASSERT_FALSE(v.is_discarded());
    const bool registration = v["kind"] == "registration";
    const bool positive = v["expect"] == "ok";
    const auto& response = v["body"]["response"];
    // v is const, and operator[] on a const JSON object needs the key to exist, so an absent
    // "expected" is replaced by an empty object.
    const auto& expected = v.contains("expected") ? v["expected"] : nlohmann::json::object();

    const auto client_json = FromBase64Url(response["clientDataJSON"].get<std::string>());
    auto client = CollectedClientData::Parse(client_json);
    ASSERT_TRUE(client.has_value()) << client.error().text();
    EXPECT_EQ(client->type, registration ? "webauthn.create" : "webauthn.get");
    // Checks both directions: equality must hold for unlisted files and must not hold for listed
    // ones.
    EXPECT_EQ(client->challenge == v["challenge"].get<std::string>(),
              !kWrongChallenge.contains(file));
    const auto origins = v["origins"].get<std::vector<std::string>>();
    auto origin = VerifyOrigin(client->origin, origins);
    EXPECT_EQ(origin.has_value(), !kWrongOrigin.contains(file));

    // Filled by either branch and needed again below as the first part of the signed data.
    std::vector<std::uint8_t> auth_bytes;
    if (registration) {
      auto object = cbor::Read(FromBase64Url(response["attestationObject"].get<std::string>()));
      ASSERT_TRUE(object.has_value()) << object.error().ToError().text();
      ASSERT_TRUE(object->GetText("fmt").has_value());
      ASSERT_TRUE(object->GetMap("attStmt").has_value());
      auto bytes = object->GetBytes("authData");
      ASSERT_TRUE(bytes.has_value());
      // Copied out because the decoded object ends with this block.
      auth_bytes.assign(bytes->begin(), bytes->end());
    } else {
      auth_bytes = FromBase64Url(response["authenticatorData"].get<std::string>());
    }
    auto auth = AuthenticatorData::Parse(auth_bytes);
    ASSERT_TRUE(auth.has_value()) << auth.error().text();
    EXPECT_EQ(
        auth->rp_id_hash == *crypto::Sha256(test_support::ToBytes(v["rp_id"].get<std::string>())),
        !kWrongRpIdHash.contains(file));
    // Registrations must carry a credential and assertions must not.
    EXPECT_EQ(auth->attested_credential.has_value(), registration);
    if (expected.contains("flags")) {
      EXPECT_EQ(auth->flags, expected["flags"].get<int>());
    }
    if (positive) {
      // An absent clone_warning counts as false; when it is true the counter is not compared.
      if (!expected.value("clone_warning", false)) {
        EXPECT_EQ(auth->sign_count, expected["sign_count"].get<std::uint32_t>());
      }
    }

    if (registration) {
      const auto& attested = *auth->attested_credential;
      // Whatever order the authenticator used, the canonical form reads back unchanged.
      auto again = cbor::Read(attested.public_key);
      ASSERT_TRUE(again.has_value());
      // Compares decoded values rather than bytes, since the raw encoding may order its map
      // entries differently.
      EXPECT_TRUE(*cbor::Read(attested.public_key_raw) == *again);
      auto key = CoseKey::Parse(attested.public_key);
      if (positive) {
        EXPECT_EQ(ToHex(attested.aaguid), expected["aaguid"].get<std::string>());
        EXPECT_EQ(attested.credential_id,
                  FromBase64Url(expected["credential_id"].get<std::string>()));
        const auto alg = expected["alg"].get<std::int64_t>();
        // The parser must refuse this key as unsupported, which leaves no key whose algorithm
        // could be compared.
        if (alg == kEd448) {
          ASSERT_FALSE(key.has_value());
          EXPECT_EQ(key.error().kind, ErrorKind::kUnsupported);
          continue;
        }
        ASSERT_TRUE(key.has_value()) << key.error().text();
        EXPECT_EQ(key->alg(), alg);
      } else {
        // Negative registrations must still contain a readable key.
        EXPECT_TRUE(key.has_value()) << key.error().text();
      }
      continue;
    }

    // An assertion carries no key of its own, so it comes from the vector's stored credential.
    auto key = CoseKey::Parse(FromBase64Url(v["credential"]["public_key_cose"].get<std::string>()));
    ASSERT_TRUE(key.has_value()) << key.error().text();
    if (expected.contains("alg")) {
      EXPECT_EQ(key->alg(), expected["alg"].get<std::int64_t>());
    }
    // Hashes the bytes exactly as received; serialising the parsed client data again could change
    // them and break the signature.
    const auto client_hash = *crypto::Sha256(client_json);
    // The order is fixed by WebAuthn: authenticator data first, then the client data hash.
    const auto signed_data = test_support::Concat(auth_bytes, client_hash);
    auto verified =
        key->Verify(signed_data, FromBase64Url(response["signature"].get<std::string>()));
    // The failure must be a bad signature and no other kind. The wrong-challenge vector is not
    // listed here, so its signature has to verify.
    if (kBadAssertionSignature.contains(file)) {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().kind, ErrorKind::kBadSignature);
    } else {
      EXPECT_TRUE(verified.has_value()) << verified.error().text();
    }
  }
}

}  // namespace
}  // namespace corvane::webauthn
