// Every authenticator vector in tests/fixtures/webauthn through the finish operations, with
// the vector's relying-party ID, origins, challenge and clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "crypto/base64.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/writer.h"
#include "webauthn/relying_party.h"

namespace corvane::webauthn {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> FromBase64Url(const std::string& text) {
  auto bytes = crypto::DecodeBase64(text, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::vector<std::uint8_t> Canonical(const std::vector<std::uint8_t>& cose) {
  auto value = cbor::Read(cose);
  EXPECT_TRUE(value.has_value());
  return value ? cbor::Write(*value) : std::vector<std::uint8_t>{};
}

// "2021-04-02T23:11:27Z"
std::chrono::system_clock::time_point ParseRfc3339(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
  return std::chrono::system_clock::from_time_t(timegm(&tm));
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
  const std::filesystem::path dir = std::filesystem::path(CORVANE_FIXTURES_DIR) / "webauthn";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    out.push_back({entry.path().filename().string(), json::parse(in)});
  }
  std::sort(out.begin(), out.end(), [](const Vector& a, const Vector& b) { return a.file < b.file; });
  return out;
}

RelyingParty PartyFor(const json& v) {
  RelyingPartySettings settings;
  settings.display_name = "Corvane";
  settings.id = v["rp_id"];
  for (const auto& origin : v["origins"]) settings.origins.push_back(origin);
  // Vectors without their own time were made to verify "now"; pin that to the day this
  // suite was assembled so certificates expiring later cannot break it.
  const auto now = ParseRfc3339(v.value("now", std::string("2026-12-21T00:00:00Z")));
  Clock clock = [now] { return now; };
  return std::move(*RelyingParty::New(settings, clock));
}

TEST(Vectors, EveryVectorGivesItsExpectedResult) {
  const auto vectors = LoadVectors();
  ASSERT_GE(vectors.size(), 66u);
  for (const auto& [file, v] : vectors) {
    SCOPED_TRACE(file);
    const RelyingParty party = PartyFor(v);
    VectorUser user;
    if (v.contains("user_handle")) user.handle = FromBase64Url(v["user_handle"]);
    CeremonyState state;
    state.challenge = v["challenge"];
    state.user_id = user.handle;
    const bool ok = v["expect"] == "ok";
    const std::string body = v["body"].dump();

    if (v["kind"] == "registration") {
      auto record = party.FinishRegistration(user, state, body);
      EXPECT_EQ(record.has_value(), ok) << (record ? "accepted" : record.error().text());
      if (!ok || !record) continue;
      const auto& e = v["expected"];
      EXPECT_EQ(record->attestation_type, e["fmt"]);
      EXPECT_EQ(Hex(record->aaguid), e["aaguid"]);
      EXPECT_EQ(record->id, FromBase64Url(e["credential_id"]));
      EXPECT_EQ(record->public_key, Canonical(FromBase64Url(e["public_key_cose"])));
      EXPECT_EQ(record->sign_count, e["sign_count"].get<std::uint32_t>());
      const int flags = e["flags"];
      EXPECT_EQ(record->flags.user_present, (flags & 0x01) != 0);
      EXPECT_EQ(record->flags.user_verified, (flags & 0x04) != 0);
      EXPECT_EQ(record->flags.backup_eligible, (flags & 0x08) != 0);
      EXPECT_EQ(record->flags.backup_state, (flags & 0x10) != 0);
      EXPECT_FALSE(record->clone_warning);
    } else {
      const auto& c = v["credential"];
      CredentialRecord stored;
      stored.id = FromBase64Url(c["id"]);
      stored.public_key = FromBase64Url(c["public_key_cose"]);
      stored.sign_count = c["sign_count"];
      user.credentials.push_back(stored);
      auto record = party.FinishLogin(user, state, body);
      EXPECT_EQ(record.has_value(), ok) << (record ? "accepted" : record.error().text());
      if (!ok || !record) continue;
      const auto& e = v["expected"];
      EXPECT_EQ(record->sign_count, e["sign_count"].get<std::uint32_t>());
      EXPECT_EQ(record->clone_warning, e.value("clone_warning", false));
      if (e.contains("flags")) {
        const int flags = e["flags"];
        EXPECT_EQ(record->flags.user_present, (flags & 0x01) != 0);
        EXPECT_EQ(record->flags.user_verified, (flags & 0x04) != 0);
      }
      EXPECT_EQ(record->id, stored.id);
    }
  }
}

}  // namespace
}  // namespace corvane::webauthn
