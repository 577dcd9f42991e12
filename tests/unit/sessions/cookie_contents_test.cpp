// The typed views of both cookies: the exact payload each step writes, that a cookie reads
// back through the store as it was written, and which members read as absent.
#include "sessions/cookie_contents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sessions/cookie_session_store.h"

namespace corvane::sessions {
namespace {

// A session as GetSession hands it out once `payload` is decoded.
CookieSession Session(std::string_view name, std::string_view payload) {
  auto values = DeserializeValues(payload);
  EXPECT_TRUE(values) << values.error().text();
  return CookieSession{std::string(name), values ? std::move(*values) : SessionValues{}, {}, {}};
}

// 2026-01-01T00:00:00.250Z, with the milliseconds the ceremony cookie keeps.
const std::chrono::system_clock::time_point kExpiry{std::chrono::milliseconds(1'767'225'600'250)};

const AuthSession::Ceremony kCeremony{1'767'225'600, true, false, "c2Vzc2lvbg"};

std::optional<std::string> Text(const std::string* lent) {
  return lent ? std::optional<std::string>(*lent) : std::nullopt;
}

TEST(CookieContents, EachStepWritesThesePayloads) {
  const struct {
    const char* what;
    std::string_view cookie;
    const char* before;
    void (*step)(CookieSession&);
    const char* after;
  } cases[] = {
      {"sign-in", kAuthSession, "{}",
       [](CookieSession& s) { AuthSession(s).SignIn(7, "ada@example.org", kCeremony); },
       R"({"authenticated":true,"backup_eligible":false,"session_id":"c2Vzc2lvbg",)"
       R"("signed_in_at":1767225600,"user_email":"ada@example.org","user_id":7,"user_verified":true})"},
      {"sign-in after logout", kAuthSession,
       R"({"authenticated":false,"user_email":null,"user_id":null})",
       [](CookieSession& s) {
         AuthSession(s).SignIn(-2, "<b>@example.org", {5, false, true, "s"}, 5);
       },
       R"({"authenticated":true,"backup_eligible":true,"reauthenticated_at":5,"session_id":"s",)"
       R"("signed_in_at":5,"user_email":"\u003cb\u003e@example.org","user_id":-2,"user_verified":false})"},
      {"sign-in replaces another's ceremony", kAuthSession,
       R"({"authenticated":true,"backup_eligible":true,"reauthenticated_at":9,"session_id":"old",)"
       R"("signed_in_at":9,"user_email":"bo@example.org","user_id":8,"user_verified":true})",
       [](CookieSession& s) {
         AuthSession(s).SignIn(7, "ada@example.org", {10, false, false, "new"});
       },
       R"({"authenticated":true,"backup_eligible":false,"session_id":"new",)"
       R"("signed_in_at":10,"user_email":"ada@example.org","user_id":7,"user_verified":false})"},
      {"logout drops the ceremony", kAuthSession,
       R"({"authenticated":true,"backup_eligible":true,"reauthenticated_at":9,"session_id":"old",)"
       R"("signed_in_at":9,"user_email":"bo@example.org","user_id":8,"user_verified":true})",
       [](CookieSession& s) { AuthSession(s).SignOut(); },
       R"({"authenticated":false,"user_email":null,"user_id":null})"},
      {"logout", kAuthSession,
       R"({"authenticated":true,"user_email":"ada@example.org","user_id":7})",
       [](CookieSession& s) { AuthSession(s).SignOut(); },
       R"({"authenticated":false,"user_email":null,"user_id":null})"},
      {"logout keeps members it does not name", kAuthSession, R"({"theme":"dark","user_id":"7"})",
       [](CookieSession& s) { AuthSession(s).SignOut(); },
       R"({"authenticated":false,"theme":"dark","user_email":null,"user_id":null})"},
      {"sign-up begun", kWebAuthnSession, "{}",
       [](CookieSession& s) {
         WebAuthnSession(s).SetPendingRegistration("c1", "ada@example.org", "Ada", false, kExpiry);
       },
       R"({"challenge":"c1","expires_at":1767225600250,"pending_display_name":"Ada","pending_email":"ada@example.org",)"
       R"("pending_is_admin":false})"},
      {"sign-up finished", kWebAuthnSession,
       R"({"challenge":"c1","expires_at":5,"pending_display_name":"Ada","pending_email":"ada@example.org",)"
       R"("pending_is_admin":true})",
       [](CookieSession& s) { WebAuthnSession(s).ClearPendingRegistration(); },
       R"({"challenge":null,"expires_at":null,"pending_display_name":null,"pending_email":null,"pending_is_admin":null})"},
      {"sign-in begun beside an unfinished sign-up", kWebAuthnSession,
       R"({"challenge":"c1","pending_display_name":"Ada","pending_email":"ada@example.org","pending_is_admin":true})",
       [](CookieSession& s) { WebAuthnSession(s).SetPendingLogin("c2", 7, kExpiry); },
       R"({"challenge":"c2","expires_at":1767225600250,"pending_display_name":"Ada","pending_email":"ada@example.org",)"
       R"("pending_is_admin":true,"user_id":7})"},
      {"sign-in finished keeps the unfinished sign-up", kWebAuthnSession,
       R"({"challenge":"c2","expires_at":5,"pending_email":"ada@example.org","user_id":7})",
       [](CookieSession& s) { WebAuthnSession(s).ClearPendingLogin(); },
       R"({"challenge":null,"expires_at":null,"pending_email":"ada@example.org","user_id":null})"},
      {"sign-up finished keeps the sign-in's user", kWebAuthnSession,
       R"({"challenge":"c1","pending_is_admin":false,"user_id":7})",
       [](CookieSession& s) { WebAuthnSession(s).ClearPendingRegistration(); },
       R"({"challenge":null,"expires_at":null,"pending_display_name":null,"pending_email":null,"pending_is_admin":null,)"
       R"("user_id":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CookieSession session = Session(c.cookie, c.before);
    c.step(session);
    auto payload = SerializeValues(session.values);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, c.after);
  }
}

TEST(CookieContents, ReadBackThroughTheStore) {
  const CookieSessionStore store("key", CookieOptions{});
  const auto round_trip = [&](const CookieSession& written) {
    auto value = store.Encode(written.name, written.values);
    EXPECT_TRUE(value);
    auto values = store.Decode(written.name, value ? *value : "");
    EXPECT_TRUE(values);
    return CookieSession{written.name, values ? std::move(*values) : SessionValues{}, {}, {}};
  };

  CookieSession auth{std::string(kAuthSession), {}, {}, {}};
  AuthSession(auth).SignIn(7, "ada@example.org", kCeremony);
  CookieSession auth_read = round_trip(auth);
  const AuthSession signed_in(auth_read);
  EXPECT_EQ(signed_in.Authenticated(), true);
  EXPECT_EQ(signed_in.UserID(), 7);
  EXPECT_EQ(Text(signed_in.UserEmail()), "ada@example.org");
  EXPECT_EQ(signed_in.SignedInAt(), kCeremony.at);
  EXPECT_TRUE(signed_in.UserVerified());
  EXPECT_FALSE(signed_in.BackupEligible());
  EXPECT_EQ(Text(signed_in.SessionID()), kCeremony.session_id);

  CookieSession ceremony{std::string(kWebAuthnSession), {}, {}, {}};
  WebAuthnSession(ceremony).SetPendingRegistration("c1", "ada@example.org", "Ada \xe2\x98\x83",
                                                   true, kExpiry - std::chrono::minutes(1));
  WebAuthnSession(ceremony).SetPendingLogin("c2", 9, kExpiry);
  CookieSession ceremony_read = round_trip(ceremony);
  const WebAuthnSession pending(ceremony_read);
  EXPECT_EQ(Text(pending.Challenge()), "c2");
  EXPECT_EQ(Text(pending.PendingEmail()), "ada@example.org");
  EXPECT_EQ(Text(pending.PendingDisplayName()), "Ada \xe2\x98\x83");
  EXPECT_EQ(pending.PendingIsAdmin(), true);
  EXPECT_EQ(pending.UserID(), 9);
  EXPECT_EQ(pending.Expiry(), kExpiry);
}

TEST(AuthSession, MissingNullAndOtherKindsReadAsAbsent) {
  const struct {
    const char* payload;
    std::optional<bool> authenticated;
    std::optional<std::int64_t> user_id;
    std::optional<std::string> user_email;
  } cases[] = {
      {"{}", {}, {}, {}},
      {R"({"authenticated":null,"user_email":null,"user_id":null})", {}, {}, {}},
      {R"({"authenticated":"true","user_email":7,"user_id":"7"})", {}, {}, {}},
      {R"({"authenticated":1,"user_email":false,"user_id":true})", {}, {}, {}},
      // Present but falsy values are values: the handlers decide what they mean.
      {R"({"authenticated":false,"user_email":"","user_id":0})", false, 0, ""},
      {R"({"Authenticated":true,"user-id":7,"user_email ":"a@b"})", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    CookieSession session = Session(kAuthSession, c.payload);
    const AuthSession view(session);
    EXPECT_EQ(view.Authenticated(), c.authenticated);
    EXPECT_EQ(view.UserID(), c.user_id);
    EXPECT_EQ(Text(view.UserEmail()), c.user_email);
  }
}

// A cookie signed before the ceremony's members were kept still signs in: its ceremony counts
// from the signing second, unverified, not synced, and without a session id.
TEST(AuthSession, CeremonyMembersOfOlderAndOddCookies) {
  const struct {
    const char* payload;
    std::optional<std::int64_t> signed_at;
    std::optional<std::int64_t> signed_in_at;
    bool user_verified, backup_eligible;
    std::optional<std::string> session_id;
  } cases[] = {
      {R"({"authenticated":true,"user_email":"a@b","user_id":7})", 1000, 1000, false, false, {}},
      {R"({"authenticated":true,"user_email":"a@b","user_id":7})", {}, {}, false, false, {}},
      {R"({"signed_in_at":900,"user_verified":true,"backup_eligible":true,"session_id":"s"})", 1000,
       900, true, true, "s"},
      {R"({"signed_in_at":"900","user_verified":1,"backup_eligible":"true","session_id":7})",
       1000,
       1000,
       false,
       false,
       {}},
      {R"({"signed_in_at":null,"user_verified":null,"backup_eligible":null,"session_id":null})",
       1000,
       1000,
       false,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    CookieSession session = Session(kAuthSession, c.payload);
    session.signed_at = c.signed_at;
    const AuthSession view(session);
    EXPECT_EQ(view.SignedInAt(), c.signed_in_at);
    EXPECT_EQ(view.UserVerified(), c.user_verified);
    EXPECT_EQ(view.BackupEligible(), c.backup_eligible);
    EXPECT_EQ(Text(view.SessionID()), c.session_id);
  }
}

// A ceremony cookie written before the expiry was kept, or with one that is not an integer,
// must not read as a ceremony that never expires.
TEST(WebAuthnSession, UnreadableExpiryReadsAsLongPast) {
  const std::chrono::system_clock::time_point epoch{};
  for (const char* payload : {R"({"challenge":"c"})", R"({"challenge":"c","expires_at":null})",
                              R"({"challenge":"c","expires_at":"9999999999999"})",
                              R"({"challenge":"c","expires_at":true})"}) {
    SCOPED_TRACE(payload);
    CookieSession session = Session(kWebAuthnSession, payload);
    EXPECT_EQ(WebAuthnSession(session).Expiry(), epoch);
  }
}

TEST(WebAuthnSession, MissingNullAndOtherKindsReadAsAbsent) {
  const struct {
    const char* payload;
    std::optional<std::string> challenge, email, display_name;
    std::optional<bool> is_admin;
    std::optional<std::int64_t> user_id;
  } cases[] = {
      {"{}", {}, {}, {}, {}, {}},
      {R"({"challenge":null,"pending_display_name":null,"pending_email":null,"pending_is_admin":null,"user_id":null})",
       {},
       {},
       {},
       {},
       {}},
      {R"({"challenge":1,"pending_display_name":true,"pending_email":null,"pending_is_admin":"false","user_id":"9"})",
       {},
       {},
       {},
       {},
       {}},
      {R"({"challenge":"","pending_display_name":"","pending_email":"","pending_is_admin":false,"user_id":-1})",
       "", "", "", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    CookieSession session = Session(kWebAuthnSession, c.payload);
    const WebAuthnSession view(session);
    EXPECT_EQ(Text(view.Challenge()), c.challenge);
    EXPECT_EQ(Text(view.PendingEmail()), c.email);
    EXPECT_EQ(Text(view.PendingDisplayName()), c.display_name);
    EXPECT_EQ(view.PendingIsAdmin(), c.is_admin);
    EXPECT_EQ(view.UserID(), c.user_id);
  }
}

}  // namespace
}  // namespace corvane::sessions
