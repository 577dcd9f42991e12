// Every authenticator vector in tests/fixtures/webauthn through the finish operations, with
// the vector's relying-party ID, origins, challenge, clock and user-verification requirement.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/writer.h"
#include "webauthn/relying_party.h"

namespace corvane::webauthn {
namespace {

using nlohmann::json;
using test_support::FromBase64Url;
using test_support::ToHex;

// What each refused vector must be refused with: the check its mutation targets, nothing
// earlier. Every vector whose "expect" is "fail" has exactly one entry.
struct Refusal {
  const char* file;
  const char* error;
  ErrorKind kind;
};
constexpr Refusal kRefusals[] = {
    {"authentication-eddsa-pywebauthn-neg-1.json",  // a flipped signature bit
     "Error validating the assertion signature: <nil>", ErrorKind::kBadSignature},
    {"authentication-es256-pywebauthn-neg-1.json",  // the expected challenge changed
     "Error validating challenge", ErrorKind::kMismatch},
    {"authentication-es256-w3c-neg-1.json",  // a flipped bit inside the DER signature's r
     "Error validating the assertion signature: <nil>", ErrorKind::kBadSignature},
    {"authentication-rs256-pywebauthn-neg-1.json",  // the stored key is not the signer's
     "Error validating the assertion signature: <nil>", ErrorKind::kBadSignature},
    {"authentication-rs256-pywebauthn-neg-2.json",  // a flipped signature bit
     "Error validating the assertion signature: <nil>", ErrorKind::kBadSignature},
    {"registration-none-pywebauthn-neg-1.json",  // "none" with a non-empty statement
     "Invalid attestation format", ErrorKind::kMalformed},
    {"registration-none-w3c-neg-1.json",  // a flipped rpIdHash bit
     "Error validating the authenticator response", ErrorKind::kMismatch},
    {"registration-packed-pywebauthn-neg-1.json",  // the allowed origins changed
     "Error validating origin", ErrorKind::kMismatch},
    {"registration-packed-self-w3c-neg-1.json",  // a flipped bit in the self-attestation sig
     "packed: attestation signature does not verify", ErrorKind::kBadSignature},
    {"registration-tpm-pywebauthn-neg-1.json",  // a flipped bit in the sig over certInfo
     "tpm: sig does not verify over certInfo with the aikCert key", ErrorKind::kBadSignature},
};

const Refusal* RefusalFor(const std::string& file) {
  for (const auto& r : kRefusals) {
    if (file == r.file) return &r;
  }
  return nullptr;
}

std::vector<std::uint8_t> Canonical(const std::vector<std::uint8_t>& cose) {
  auto value = cbor::Read(cose);
  EXPECT_TRUE(value.has_value());
  return value ? cbor::Write(*value) : std::vector<std::uint8_t>{};
}

class VectorUser : public User {
 public:
  std::vector<std::uint8_t> handle{'v', 'e', 'c', 't', 'o', 'r'};
  std::vector<CredentialRecord> credentials;

  std::vector<std::uint8_t> WebAuthnID() const override { return handle; }
  std::string WebAuthnName() const override { return "vector@example.com"; }
  std::string WebAuthnDisplayName() const override { return "Vector"; }
  std::string WebAuthnIcon() const override { return {}; }
  std::vector<CredentialRecord> WebAuthnCredentials() const override { return credentials; }
};

struct Vector {
  std::string file;
  json doc;
};

std::vector<Vector> LoadVectors() {
  std::vector<Vector> out;
  for (const auto& file : test_support::FixtureFiles("webauthn")) {
    out.push_back({file, test_support::ReadFixture("webauthn/" + file)});
  }
  return out;
}

RelyingParty PartyFor(const json& v) {
  RelyingPartySettings settings;
  settings.display_name = "Corvane";
  settings.id = v["rp_id"];
  for (const auto& origin : v["origins"]) settings.origins.push_back(origin);
  // Vectors without their own time were made to verify "now"; pin that to the day this
  // suite was assembled so certificates expiring later cannot break it.
  const auto now = test_support::ParseRfc3339(v.value("now", std::string("2026-12-21T00:00:00Z")));
  Clock clock = [now] { return now; };
  return std::move(*RelyingParty::New(settings, clock));
}

// One vector's ceremony: the finish operation it is for, under `user_verification`.
Result<CredentialRecord> Finish(const json& v, VectorUser& user,
                                const std::string& user_verification) {
  const RelyingParty party = PartyFor(v);
  if (v.contains("user_handle")) user.handle = FromBase64Url(v["user_handle"].get<std::string>());
  CeremonyState state;
  state.challenge = v["challenge"];
  state.user_id = user.handle;
  state.user_verification = user_verification;
  const std::string body = v["body"].dump();
  if (v["kind"] == "registration") return party.FinishRegistration(user, state, body);
  const auto& c = v["credential"];
  CredentialRecord stored;
  stored.id = FromBase64Url(c["id"].get<std::string>());
  stored.public_key = FromBase64Url(c["public_key_cose"].get<std::string>());
  stored.sign_count = c["sign_count"];
  user.credentials.push_back(stored);
  return party.FinishLogin(user, state, body);
}

TEST(Vectors, EveryVectorGivesItsExpectedResult) {
  const auto vectors = LoadVectors();
  ASSERT_GE(vectors.size(), 66u);
  std::size_t refused = 0;
  for (const auto& [file, v] : vectors) {
    SCOPED_TRACE(file);
    VectorUser user;
    // Upstream verified some vectors with user verification required; so does this run.
    const bool uv_required = v.value("require_user_verification", false);
    auto record = Finish(v, user, uv_required ? "required" : "preferred");

    if (v["expect"] != "ok") {
      const Refusal* refusal = RefusalFor(file);
      ASSERT_NE(refusal, nullptr) << "a refused vector without its expected error";
      ++refused;
      ASSERT_FALSE(record.has_value()) << "accepted";
      EXPECT_EQ(record.error().text(), refusal->error);
      EXPECT_EQ(record.error().kind, refusal->kind);
      continue;
    }
    EXPECT_EQ(RefusalFor(file), nullptr) << "an accepted vector listed as refused";
    ASSERT_TRUE(record.has_value()) << record.error().text();
    const auto& e = v["expected"];
    const int flags = e.value("flags", 0);
    if (v["kind"] == "registration") {
      EXPECT_EQ(record->attestation_type, e["fmt"]);
      EXPECT_EQ(ToHex(record->aaguid), e["aaguid"]);
      EXPECT_EQ(record->id, FromBase64Url(e["credential_id"].get<std::string>()));
      EXPECT_EQ(record->public_key,
                Canonical(FromBase64Url(e["public_key_cose"].get<std::string>())));
      EXPECT_EQ(record->sign_count, e["sign_count"].get<std::uint32_t>());
      EXPECT_EQ(record->flags.user_present, (flags & 0x01) != 0);
      EXPECT_EQ(record->flags.user_verified, (flags & 0x04) != 0);
      EXPECT_EQ(record->flags.backup_eligible, (flags & 0x08) != 0);
      EXPECT_EQ(record->flags.backup_state, (flags & 0x10) != 0);
      EXPECT_FALSE(record->clone_warning);
    } else {
      EXPECT_EQ(record->sign_count, e["sign_count"].get<std::uint32_t>());
      EXPECT_EQ(record->clone_warning, e.value("clone_warning", false));
      if (e.contains("flags")) {
        EXPECT_EQ(record->flags.user_present, (flags & 0x01) != 0);
        EXPECT_EQ(record->flags.user_verified, (flags & 0x04) != 0);
      }
      EXPECT_EQ(record->id, user.credentials.front().id);
    }
  }
  EXPECT_EQ(refused, std::size(kRefusals)) << "an entry names no refused vector";
}

// With user verification required, a vector that verified passes exactly when its
// authenticator set the UV flag, and otherwise fails on that check alone.
TEST(Vectors, RequiredUserVerificationFollowsTheUvFlag) {
  std::size_t without_uv = 0;
  for (const auto& [file, v] : LoadVectors()) {
    if (v["expect"] != "ok" || !v["expected"].contains("flags")) continue;
    SCOPED_TRACE(file);
    VectorUser user;
    auto record = Finish(v, user, "required");
    if ((v["expected"]["flags"].get<int>() & 0x04) != 0) {
      EXPECT_TRUE(record.has_value()) << record.error().text();
    } else {
      ++without_uv;
      ASSERT_FALSE(record.has_value()) << "accepted without UV";
      EXPECT_EQ(record.error().text(), "Error validating the authenticator response");
      EXPECT_EQ(record.error().kind, ErrorKind::kMismatch);
    }
  }
  EXPECT_GT(without_uv, 0u);
}

}  // namespace
}  // namespace corvane::webauthn
