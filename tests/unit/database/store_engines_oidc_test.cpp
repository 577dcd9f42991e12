// The provider's keys, codes, tokens and consents on each engine through DB: records read back
// as written, a code redeemed once and a refresh token rotated once (with the revocations a
// reuse writes), the expiry seconds, revocation, the prune and what a user's deletion takes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "database/db.h"
#include "store_engines.h"

namespace corvane::database::testing {
namespace {

using test_support::FailsWith;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kDay = 86'400;

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Bytes Hash(std::uint8_t tag) { return Bytes(32, tag); }

AuthorizationCode CodeFor(std::int64_t user_id, std::uint8_t tag, std::int64_t expires_at) {
  return AuthorizationCode{
      .code_hash = Hash(tag),
      .client_id = "app",
      .user_id = user_id,
      .redirect_uri = "https://app.example.org/callback",
      .scope = "openid email offline_access",
      .nonce = "n-0S6_WzA2Mj",
      .code_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
      .auth_time = 1'700'000'000,
      .amr = "pop user hwk",
      .sid = "sid-" + std::to_string(tag),
      .expires_at = expires_at,
      .used_at = std::nullopt,
  };
}

OidcToken TokenFor(std::int64_t user_id, std::uint8_t tag, OidcTokenKind kind, std::uint8_t family,
                   std::int64_t expires_at,
                   std::optional<std::int64_t> family_expires_at = std::nullopt) {
  return OidcToken{
      .token_hash = Hash(tag),
      .kind = kind,
      .client_id = "app",
      .user_id = user_id,
      .family = Bytes(16, family),
      .code_hash = std::nullopt,
      .scope = "openid offline_access",
      .auth_time = 1'700'000'000,
      .amr = "pop user hwk",
      .sid = "sid",
      .issued_at = expires_at - 600,
      .expires_at = expires_at,
      .family_expires_at = family_expires_at,
      .revoked_at = std::nullopt,
      .rotated_at = std::nullopt,
  };
}

OidcToken Access(std::int64_t user_id, std::uint8_t tag, std::uint8_t family,
                 std::int64_t expires_at) {
  return TokenFor(user_id, tag, OidcTokenKind::kAccess, family, expires_at);
}
OidcToken Refresh(std::int64_t user_id, std::uint8_t tag, std::uint8_t family,
                  std::int64_t expires_at, std::int64_t family_expires_at) {
  return TokenFor(user_id, tag, OidcTokenKind::kRefresh, family, expires_at, family_expires_at);
}

template <typename R>
std::optional<ErrorKind> KindOf(const R& result) {
  if (result) return std::nullopt;
  return result.error().kind;
}

class StoreEnginesOidc : public EngineTest {
 protected:
  OidcToken Token(std::uint8_t tag) const {
    auto token = db_->GetOidcToken(Hash(tag));
    if (!token) throw std::runtime_error("GetOidcToken: " + token.error().text());
    return *token;
  }
  bool Stored(std::uint8_t tag) const { return db_->GetOidcToken(Hash(tag)).has_value(); }
};

TEST_P(StoreEnginesOidc, SigningKeysAreOnePerAlgorithm) {
  EXPECT_EQ(db_->ListSigningKeys().value(), std::vector<StoredSigningKey>{});
  const StoredSigningKey rsa{"kid-rsa", "RS256", "-----BEGIN PRIVATE KEY-----\nAAAA\n", 2000};
  const StoredSigningKey ec{"kid-ec", "ES256", "-----BEGIN PRIVATE KEY-----\nBBBB\n", 1000};
  ASSERT_TRUE(db_->AddSigningKey(rsa).has_value());
  ASSERT_TRUE(db_->AddSigningKey(ec).has_value());
  const std::vector<StoredSigningKey> both = {ec, rsa};
  EXPECT_EQ(db_->ListSigningKeys().value(), both);

  const struct {
    const char* name;
    StoredSigningKey key;
  } refused[] = {
      {"another key of a stored algorithm", {"kid-rsa-2", "RS256", "other", 3000}},
      {"a stored kid", {"kid-rsa", "PS256", "other", 3000}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Through another handle, as a second replica starting at the same time would add it.
    EXPECT_EQ(KindOf(Open()->AddSigningKey(c.key)), ErrorKind::kConflict);
    EXPECT_EQ(db_->ListSigningKeys().value(), both);
  }
}

TEST_P(StoreEnginesOidc, CodesReadBackAsWritten) {
  const User user = Create("code@example.com");
  AuthorizationCode bare = CodeFor(user.ID, 2, 5000);
  bare.nonce.reset();
  bare.code_challenge.reset();
  AuthorizationCode empty = CodeFor(user.ID, 3, 5000);
  empty.nonce = "";
  empty.scope = "";
  empty.sid = "J\xc3\xbcrgen's 'sid'";
  const AuthorizationCode cases[] = {CodeFor(user.ID, 1, 5000), bare, empty};
  for (const AuthorizationCode& code : cases) {
    SCOPED_TRACE(int{code.code_hash[0]});
    ASSERT_TRUE(db_->SaveAuthorizationCode(code).has_value());
    EXPECT_EQ(db_->GetAuthorizationCode(code.code_hash), code);
  }
  EXPECT_EQ(KindOf(db_->SaveAuthorizationCode(CodeFor(user.ID, 1, 9000))), ErrorKind::kConflict);
  EXPECT_EQ(db_->GetAuthorizationCode(Hash(1)), cases[0]);
  // A constraint that is no duplicate is no conflict.
  EXPECT_EQ(KindOf(db_->SaveAuthorizationCode(CodeFor(user.ID + 1, 4, 5000))),
            ErrorKind::kInternal);
  const auto missing = db_->GetAuthorizationCode(Hash(9));
  EXPECT_THAT(missing, FailsWith("authorization code not found"));
  EXPECT_EQ(KindOf(missing), ErrorKind::kNotFound);
}

TEST_P(StoreEnginesOidc, TokensReadBackAsWritten) {
  const User user = Create("token@example.com");
  OidcToken with_code = Refresh(user.ID, 2, 7, 5000, 9000);
  with_code.code_hash = Hash(0xc0);
  const OidcToken cases[] = {Access(user.ID, 1, 7, 5000), with_code};
  const std::vector<OidcToken> tokens(std::begin(cases), std::end(cases));
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 0xc0, 5000)).has_value());
  ASSERT_TRUE(db_->RedeemAuthorizationCode(Hash(0xc0), 100, tokens).has_value());
  for (OidcToken want : cases) {
    SCOPED_TRACE(int{want.token_hash[0]});
    want.code_hash = Hash(0xc0);
    EXPECT_EQ(db_->GetOidcToken(want.token_hash), want);
  }
  const auto missing = db_->GetOidcToken(Hash(9));
  EXPECT_THAT(missing, FailsWith("token not found"));
  EXPECT_EQ(KindOf(missing), ErrorKind::kNotFound);
}

// A code is refused from its expiry second on, redeemed once, and a second redemption revokes
// what the first issued. The steps run in order on one store.
TEST_P(StoreEnginesOidc, ACodeIsRedeemedOnceAndItsReuseRevokesItsTokens) {
  const User user = Create("redeem@example.com");
  constexpr std::int64_t kExpiry = 5000;
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 1, kExpiry)).has_value());
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 2, kExpiry)).has_value());
  const std::vector<OidcToken> first = {Access(user.ID, 0x11, 1, kExpiry + 600),
                                        Refresh(user.ID, 0x12, 1, kExpiry + 900, kExpiry + 9000)};
  const std::vector<OidcToken> second = {Access(user.ID, 0x21, 2, kExpiry + 600)};
  const struct {
    const char* name;
    std::uint8_t code;
    std::int64_t now;
    const std::vector<OidcToken>& tokens;
    std::optional<ErrorKind> refused;
    std::optional<std::int64_t> used_at;  // code 1's afterwards
    std::int64_t tokens_stored;
  } steps[] = {
      {"unknown", 9, kExpiry - 10, first, ErrorKind::kNotFound, std::nullopt, 0},
      {"at its expiry second", 1, kExpiry, first, ErrorKind::kNotFound, std::nullopt, 0},
      {"a second before it", 1, kExpiry - 1, first, std::nullopt, kExpiry - 1, 2},
      {"again", 1, kExpiry + 5, second, ErrorKind::kConflict, kExpiry - 1, 2},
      {"again, later", 1, kExpiry + 50, second, ErrorKind::kConflict, kExpiry - 1, 2},
      {"another code, unaffected", 2, kExpiry - 1, second, std::nullopt, kExpiry - 1, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto redeemed = db_->RedeemAuthorizationCode(Hash(step.code), step.now, step.tokens);
    EXPECT_EQ(KindOf(redeemed), step.refused) << (redeemed ? "" : redeemed.error().text());
    EXPECT_EQ(db_->GetAuthorizationCode(Hash(1)).value().used_at, step.used_at);
    EXPECT_EQ(Count("oidc_tokens"), step.tokens_stored);
    EXPECT_TRUE(NothingHeld());
  }
  EXPECT_THAT(db_->RedeemAuthorizationCode(Hash(1), kExpiry + 60, second),
              FailsWith("authorization code used before"));
  // The first reuse revoked them; a later one keeps that time.
  for (const OidcToken& token : first) {
    SCOPED_TRACE(int{token.token_hash[0]});
    EXPECT_EQ(Token(token.token_hash[0]).code_hash, Hash(1));
    EXPECT_EQ(Token(token.token_hash[0]).revoked_at, kExpiry + 5);
  }
  EXPECT_EQ(Token(0x21).revoked_at, std::nullopt);
}

// A token that cannot be stored takes the code's use back with it.
TEST_P(StoreEnginesOidc, ARedemptionIsBothOrNeither) {
  const User user = Create("whole@example.com");
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 1, 5000)).has_value());
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 2, 5000)).has_value());
  ASSERT_TRUE(db_->RedeemAuthorizationCode(Hash(1), 100, {Access(user.ID, 0x11, 1, 900)}));
  const auto refused = db_->RedeemAuthorizationCode(
      Hash(2), 100, {Access(user.ID, 0x21, 2, 900), Access(user.ID, 0x11, 2, 900)});
  EXPECT_EQ(KindOf(refused), ErrorKind::kConflict);
  EXPECT_EQ(db_->GetAuthorizationCode(Hash(2)).value().used_at, std::nullopt);
  EXPECT_FALSE(Stored(0x21));
  EXPECT_TRUE(NothingHeld());
  EXPECT_TRUE(db_->RedeemAuthorizationCode(Hash(2), 100, {Access(user.ID, 0x22, 2, 900)}));
}

// Each case a family of its own: a refresh token (tag 1) with its idle and absolute ends, what
// happens to it before the rotation, and the rotation at `now`.
TEST_P(StoreEnginesOidc, ARefreshTokenRotatesOnlyBeforeItsEndsAndUnrevoked) {
  const User user = Create("rotate@example.com");
  const struct {
    const char* name;
    OidcTokenKind kind;
    std::int64_t expires_at;
    std::int64_t family_expires_at;
    bool revoked_before;
    std::int64_t now;
    std::optional<ErrorKind> refused;
  } cases[] = {
      {"before both ends", OidcTokenKind::kRefresh, 1000, 2000, false, 999, std::nullopt},
      {"at its own expiry", OidcTokenKind::kRefresh, 1000, 2000, false, 1000, ErrorKind::kNotFound},
      {"a second before the family's end", OidcTokenKind::kRefresh, 3000, 2000, false, 1999,
       std::nullopt},
      {"at the family's end", OidcTokenKind::kRefresh, 3000, 2000, false, 2000,
       ErrorKind::kNotFound},
      {"revoked", OidcTokenKind::kRefresh, 1000, 2000, true, 500, ErrorKind::kNotFound},
      {"an access token", OidcTokenKind::kAccess, 1000, 2000, false, 500, ErrorKind::kNotFound},
  };
  std::uint8_t family = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++family;
    const std::uint8_t code = static_cast<std::uint8_t>(0x80 + family);
    const std::uint8_t old_tag = static_cast<std::uint8_t>(family * 8);
    const std::uint8_t new_tag = static_cast<std::uint8_t>(old_tag + 1);
    OidcToken old = TokenFor(user.ID, old_tag, c.kind, family, c.expires_at, c.family_expires_at);
    ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, code, 100)).has_value());
    ASSERT_TRUE(db_->RedeemAuthorizationCode(Hash(code), 50, {old}).has_value());
    if (c.revoked_before) {
      ASSERT_TRUE(db_->RevokeOidcToken(old.token_hash, 400).has_value());
    }
    const std::int64_t stored = Count("oidc_tokens");

    const auto rotated = db_->RotateRefreshToken(
        old.token_hash, c.now, {Refresh(user.ID, new_tag, 0xee, c.now + 5000, c.now + 9000)});
    EXPECT_EQ(KindOf(rotated), c.refused) << (rotated ? "" : rotated.error().text());
    EXPECT_TRUE(NothingHeld());
    if (c.refused) {
      EXPECT_THAT(rotated, FailsWith("refresh token not found"));
      EXPECT_EQ(Count("oidc_tokens"), stored);
      EXPECT_EQ(Token(old_tag).rotated_at, std::nullopt);
      continue;
    }
    EXPECT_EQ(Token(old_tag).rotated_at, c.now);
    // The new token joins the old one's family and code, and the family's end does not move.
    const OidcToken fresh = Token(new_tag);
    EXPECT_EQ(fresh.family, Bytes(16, family));
    EXPECT_EQ(fresh.code_hash, Hash(code));
    EXPECT_EQ(fresh.family_expires_at, c.family_expires_at);
    EXPECT_EQ(fresh.expires_at, c.now + 5000);
    EXPECT_EQ(fresh.revoked_at, std::nullopt);
  }
  EXPECT_THAT(db_->RotateRefreshToken(Hash(0xfe), 500, {}), FailsWith("refresh token not found"));
}

// A rotated refresh token used again revokes its whole family, and only its family.
TEST_P(StoreEnginesOidc, ARotatedRefreshTokenUsedAgainRevokesItsFamily) {
  const User user = Create("reuse@example.com");
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 1, 100)).has_value());
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 2, 100)).has_value());
  ASSERT_TRUE(db_->RedeemAuthorizationCode(
      Hash(1), 50, {Access(user.ID, 0x10, 1, 700), Refresh(user.ID, 0x11, 1, 5000, 90000)}));
  ASSERT_TRUE(db_->RedeemAuthorizationCode(Hash(2), 50, {Refresh(user.ID, 0x21, 2, 5000, 90000)}));
  ASSERT_TRUE(db_->RotateRefreshToken(
      Hash(0x11), 600, {Access(user.ID, 0x12, 0, 1200), Refresh(user.ID, 0x13, 0, 5600, 0)}));
  ASSERT_TRUE(db_->RotateRefreshToken(Hash(0x13), 700, {Refresh(user.ID, 0x14, 0, 5700, 0)}));

  const auto reused = db_->RotateRefreshToken(Hash(0x11), 800, {Refresh(user.ID, 0x15, 0, 1, 1)});
  EXPECT_THAT(reused, FailsWith("refresh token used before"));
  EXPECT_EQ(KindOf(reused), ErrorKind::kConflict);
  EXPECT_FALSE(Stored(0x15));
  for (const std::uint8_t tag : {0x10, 0x11, 0x12, 0x13, 0x14}) {
    SCOPED_TRACE(int{tag});
    EXPECT_EQ(Token(tag).revoked_at, 800);
  }
  EXPECT_EQ(Token(0x21).revoked_at, std::nullopt);
  // The live end of the family is revoked now, so it no longer rotates.
  EXPECT_EQ(KindOf(db_->RotateRefreshToken(Hash(0x14), 900, {})), ErrorKind::kNotFound);
  EXPECT_TRUE(db_->RotateRefreshToken(Hash(0x21), 900, {}).has_value());
}

TEST_P(StoreEnginesOidc, RevokingARefreshTokenTakesItsFamilyAndAnAccessTokenItself) {
  const User user = Create("revoke@example.com");
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 1, 100)).has_value());
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 2, 100)).has_value());
  ASSERT_TRUE(
      db_->RedeemAuthorizationCode(Hash(1), 50,
                                   {Access(user.ID, 0x10, 1, 700), Access(user.ID, 0x11, 1, 700),
                                    Refresh(user.ID, 0x12, 1, 5000, 90000)}));
  ASSERT_TRUE(db_->RedeemAuthorizationCode(
      Hash(2), 50, {Access(user.ID, 0x20, 2, 700), Refresh(user.ID, 0x21, 2, 5000, 90000)}));
  using Revoked = std::vector<std::optional<std::int64_t>>;
  const std::uint8_t tags[] = {0x10, 0x11, 0x12, 0x20, 0x21};
  const struct {
    const char* name;
    std::uint8_t revoke;
    std::int64_t now;
    Revoked after;  // each of `tags`
  } steps[] = {
      {"an unknown token", 0x99, 100, {{}, {}, {}, {}, {}}},
      {"an access token", 0x10, 200, {200, {}, {}, {}, {}}},
      {"the refresh token", 0x12, 300, {200, 300, 300, {}, {}}},
      {"it again", 0x12, 400, {200, 300, 300, {}, {}}},
      {"an access token of the other", 0x20, 500, {200, 300, 300, 500, {}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(db_->RevokeOidcToken(Hash(step.revoke), step.now).has_value());
    Revoked got;
    for (const std::uint8_t tag : tags) got.push_back(Token(tag).revoked_at);
    EXPECT_EQ(got, step.after);
  }
}

TEST_P(StoreEnginesOidc, AConsentIsReplacedWhole) {
  const User ada = Create("ada@example.com");
  const User bob = Create("bob@example.com");
  EXPECT_EQ(db_->GetConsent(ada.ID, "app").value(), std::nullopt);
  const struct {
    const char* name;
    Consent save;
  } steps[] = {
      {"first", {ada.ID, "app", "openid email", 100}},
      {"more scopes", {ada.ID, "app", "openid email profile", 200}},
      {"another client", {ada.ID, "other", "openid", 300}},
      {"another user", {bob.ID, "app", "openid", 400}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(db_->SaveConsent(step.save).has_value());
    EXPECT_EQ(db_->GetConsent(step.save.user_id, step.save.client_id).value(), step.save);
  }
  EXPECT_EQ(db_->GetConsent(ada.ID, "app").value(), steps[1].save);
  EXPECT_EQ(db_->GetConsent(ada.ID, "APP").value(), std::nullopt);
  EXPECT_EQ(KindOf(db_->SaveConsent({bob.ID + 1, "app", "openid", 1})), ErrorKind::kInternal);
  EXPECT_EQ(Count("oidc_consents"), 3);
}

// Ages count back from the store's clock, which is the test's here to well within the margins.
TEST_P(StoreEnginesOidc, PruneDropsWhatExpiredMoreThanADayAgo) {
  const User user = Create("prune@example.com");
  const std::int64_t now = NowSeconds();
  const std::int64_t long_ago = now - kDay - 600;
  const std::int64_t lately = now - kDay + 600;
  const struct {
    std::uint8_t tag;
    std::int64_t expires_at;
    bool kept;
  } codes[] = {{1, long_ago, false}, {2, lately, true}, {3, now + 60, true}};
  for (const auto& code : codes) {
    ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, code.tag, code.expires_at)));
  }
  ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user.ID, 9, now + 60)));
  const struct {
    const char* name;
    OidcToken token;
    bool kept;
  } tokens[] = {
      {"access, long ago", Access(user.ID, 0x10, 1, long_ago), false},
      {"access, lately", Access(user.ID, 0x11, 1, lately), true},
      {"refresh, idle long ago, family alive", Refresh(user.ID, 0x12, 1, long_ago, now + kDay),
       true},
      {"refresh, family ended long ago", Refresh(user.ID, 0x13, 2, long_ago, long_ago), false},
      {"refresh, family ended lately", Refresh(user.ID, 0x14, 3, long_ago, lately), true},
  };
  std::vector<OidcToken> issued;
  for (const auto& token : tokens) issued.push_back(token.token);
  ASSERT_TRUE(db_->RedeemAuthorizationCode(Hash(9), now, issued));

  ASSERT_TRUE(db_->PruneOidcCodesAndTokens().has_value());
  for (const auto& code : codes) {
    SCOPED_TRACE(int{code.tag});
    EXPECT_EQ(db_->GetAuthorizationCode(Hash(code.tag)).has_value(), code.kept);
  }
  for (const auto& token : tokens) {
    SCOPED_TRACE(token.name);
    EXPECT_EQ(Stored(token.token.token_hash[0]), token.kept);
  }
}

TEST_P(StoreEnginesOidc, DeletingAUserTakesItsCodesTokensAndConsents) {
  const User gone = Create("gone@example.com");
  const User kept = Create("kept@example.com");
  for (const auto& [user, tag] : {std::pair{gone.ID, 1}, {kept.ID, 2}}) {
    const auto t = static_cast<std::uint8_t>(tag);
    ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user, t, 100)));
    ASSERT_TRUE(db_->SaveAuthorizationCode(CodeFor(user, t + 0x40, 100)));
    ASSERT_TRUE(db_->RedeemAuthorizationCode(
        Hash(t), 50, {Access(user, t + 0x10, t, 700), Refresh(user, t + 0x20, t, 5000, 90000)}));
    ASSERT_TRUE(db_->SaveConsent({user, "app", "openid", 10}));
  }
  ASSERT_TRUE(db_->DeleteUser(gone.ID).has_value());
  EXPECT_EQ(Count("oidc_authorization_codes"), 2);
  EXPECT_EQ(Count("oidc_tokens"), 2);
  EXPECT_EQ(Count("oidc_consents"), 1);
  EXPECT_EQ(KindOf(db_->GetAuthorizationCode(Hash(0x41))), ErrorKind::kNotFound);
  EXPECT_FALSE(Stored(0x11));
  EXPECT_FALSE(Stored(0x21));
  EXPECT_EQ(db_->GetConsent(gone.ID, "app").value(), std::nullopt);
  EXPECT_TRUE(db_->GetAuthorizationCode(Hash(0x42)).has_value());
  EXPECT_TRUE(Stored(0x12));
  EXPECT_TRUE(Stored(0x22));
  EXPECT_TRUE(db_->GetConsent(kept.ID, "app").value().has_value());
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreEnginesOidc,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

}  // namespace
}  // namespace corvane::database::testing
