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
  // A payload that cannot be decoded is reported here and replaced by empty values, so the calling
  // test carries on without touching a missing result.
  auto values = DeserializeValues(payload);
  EXPECT_TRUE(values) << values.error().text();
  return CookieSession{std::string(name), values ? std::move(*values) : SessionValues{}, {}, {}};
}

// 2026-01-01T00:00:00.250Z, with the milliseconds the ceremony cookie keeps.
const std::chrono::system_clock::time_point kExpiry{std::chrono::milliseconds(1'767'225'600'250)};

// The flag decides the "be" member: true writes "be":true, while false leaves the member out and
// does not write false.
constexpr AuthSession::Ceremony kPlainPasskey{false};
constexpr AuthSession::Ceremony kSyncedPasskey{true};

// The accessors lend a pointer that is null when the member is absent. Copying into an optional
// makes the checks compare text, not addresses, and keeps an absent member distinct from an empty
// string.
std::optional<std::string> Text(const std::string* lent) {
  return lent ? std::optional<std::string>(*lent) : std::nullopt;
}

// Clearing takes two forms here. Sign-in and logout remove "be" and "reauthenticated_at" entirely
// when they have no new value, so one person's proof cannot pass to the next. Logout and the
// finished ceremonies set the members they own to null instead. Members a step does not own stay
// as they were, as "theme" does across a logout.
TEST(CookieContents, EachStepWritesThesePayloads) {
  const struct {
    const char* what;
    std::string_view cookie;
    const char* before;
    // A plain function pointer takes only lambdas without captures, so the steps can use nothing
    // but their argument and the constants at namespace scope.
    void (*step)(CookieSession&);
    const char* after;
  } cases[] = {
      {"sign-in", kAuthSession, "{}",
       [](CookieSession& s) { AuthSession(s).SignIn(7, "ada@example.org", kPlainPasskey); },
       R"({"authenticated":true,"user_email":"ada@example.org","user_id":7})"},
      {"sign-in after logout, with a synced passkey that verified the person", kAuthSession,
       R"({"authenticated":false,"user_email":null,"user_id":null})",
       [](CookieSession& s) { AuthSession(s).SignIn(-2, "<b>@example.org", kSyncedPasskey, 5); },
       R"({"authenticated":true,"be":true,"reauthenticated_at":5,)"
       R"("user_email":"\u003cb\u003e@example.org","user_id":-2})"},
      {"sign-in replaces another's passkey kind and proof", kAuthSession,
       R"({"authenticated":true,"be":true,"reauthenticated_at":9,"user_email":"bo@example.org",)"
       R"("user_id":8})",
       [](CookieSession& s) { AuthSession(s).SignIn(7, "ada@example.org", kPlainPasskey); },
       R"({"authenticated":true,"user_email":"ada@example.org","user_id":7})"},
      {"logout drops the passkey kind", kAuthSession,
       R"({"authenticated":true,"be":true,"reauthenticated_at":9,"user_email":"bo@example.org",)"
       R"("user_id":8})",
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
         // The expiry is stored as whole milliseconds since the epoch. kExpiry lies 250 ms past a
         // full second, so 1767225600250 in the payload shows that the fraction is not cut off.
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
    // The step builds a temporary view and drops it again. Its writes are still there afterwards
    // because the view changes the session it was given and keeps no copy of its own.
    c.step(session);
    auto payload = SerializeValues(session.values);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, c.after);
  }
}

TEST(CookieContents, ReadBackThroughTheStore) {
  const CookieSessionStore store("key", CookieOptions{});
  // Encodes the values to cookie text and decodes that text again, so the reads below see only
  // what survives the trip. If either half fails, the failure is recorded and the result has empty
  // values.
  const auto round_trip = [&](const CookieSession& written) {
    auto value = store.Encode(written.name, written.values);
    EXPECT_TRUE(value);
    auto values = store.Decode(written.name, value ? *value : "");
    EXPECT_TRUE(values);
    return CookieSession{written.name, values ? std::move(*values) : SessionValues{}, {}, {}};
  };

  CookieSession auth{std::string(kAuthSession), {}, {}, {}};
  // The last argument becomes "reauthenticated_at", and its presence is what makes UserVerified
  // true below. The synced passkey does the same for BackupEligible.
  AuthSession(auth).SignIn(7, "ada@example.org", kSyncedPasskey, 1'767'225'600);
  CookieSession auth_read = round_trip(auth);
  const AuthSession signed_in(auth_read);
  EXPECT_EQ(signed_in.Authenticated(), true);
  EXPECT_EQ(signed_in.UserID(), 7);
  EXPECT_EQ(Text(signed_in.UserEmail()), "ada@example.org");
  EXPECT_TRUE(signed_in.UserVerified());
  EXPECT_TRUE(signed_in.BackupEligible());

  CookieSession ceremony{std::string(kWebAuthnSession), {}, {}, {}};
  // The name ends in a three-byte UTF-8 character, to show that text outside ASCII comes back byte
  // for byte.
  WebAuthnSession(ceremony).SetPendingRegistration("c1", "ada@example.org", "Ada \xe2\x98\x83",
                                                   true, kExpiry - std::chrono::minutes(1));
  // Both ceremonies share one challenge and one expiry, so the later call wins: "c2" replaces "c1"
  // and kExpiry replaces the time one minute earlier. The pending sign-up members stay. With the
  // two calls swapped, the reads below would give "c1" and the earlier time.
  WebAuthnSession(ceremony).SetPendingLogin("c2", 9, kExpiry);
  CookieSession ceremony_read = round_trip(ceremony);
  const WebAuthnSession pending(ceremony_read);
  EXPECT_EQ(Text(pending.Challenge()), "c2");
  EXPECT_EQ(Text(pending.PendingEmail()), "ada@example.org");
  EXPECT_EQ(Text(pending.PendingDisplayName()), "Ada \xe2\x98\x83");
  EXPECT_EQ(pending.PendingIsAdmin(), true);
  EXPECT_EQ(pending.UserID(), 9);
  // Equality with kExpiry holds only if the milliseconds come back as well as the seconds.
  EXPECT_EQ(pending.Expiry(), kExpiry);
}

TEST(AuthSession, MissingNullAndOtherKindsReadAsAbsent) {
  // An empty optional stands for an absent member. No value is converted from one kind to another:
  // the text "7" is not the number 7, 1 is not true, and true is not 1. Names must match exactly,
  // so a capital letter, a hyphen for the underscore or a trailing space makes a different member.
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
    // Comparing optionals keeps false apart from absent, a difference that a plain truth test on
    // the result would hide.
    EXPECT_EQ(view.Authenticated(), c.authenticated);
    EXPECT_EQ(view.UserID(), c.user_id);
    EXPECT_EQ(Text(view.UserEmail()), c.user_email);
  }
}

// What the provider reads of a sign-in comes from members every cookie already has: the
// ceremony's second is the signing second, the proof of user verification is
// reauthenticated_at; only the passkey's kind is a member of its own, absent in older cookies.
TEST(AuthSession, TheSignInsCeremonyAsTheProviderReadsIt) {
  // The first two cases have the same payload and differ only in signed_at, which shows that
  // SignedInAt does not come from the payload.
  const struct {
    const char* payload;
    std::optional<std::int64_t> signed_at;
    // Each flag depends on a member of the right kind: an integer "reauthenticated_at" for
    // user_verified, and the boolean true for backup_eligible. The texts "900" and "true"
    // therefore count as no proof.
    bool user_verified, backup_eligible;
  } cases[] = {
      {R"({"authenticated":true,"user_email":"a@b","user_id":7})", 1000, false, false},
      {R"({"authenticated":true,"user_email":"a@b","user_id":7})", {}, false, false},
      {R"({"be":true,"reauthenticated_at":900})", 1000, true, true},
      {R"({"be":"true","reauthenticated_at":"900"})", 1000, false, false},
      {R"({"be":null,"reauthenticated_at":null})", 1000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    CookieSession session = Session(kAuthSession, c.payload);
    // Decoding a payload yields only its members, so the signing second has to be set by hand
    // here.
    session.signed_at = c.signed_at;
    const AuthSession view(session);
    EXPECT_EQ(view.SignedInAt(), c.signed_at);
    EXPECT_EQ(view.UserVerified(), c.user_verified);
    EXPECT_EQ(view.BackupEligible(), c.backup_eligible);
  }
}

// A ceremony cookie written before the expiry was kept, or with one that is not an integer,
// must not read as a ceremony that never expires.
TEST(WebAuthnSession, UnreadableExpiryReadsAsLongPast) {
  // The clock's epoch lies in the past for every ceremony, so a check against the present time
  // finds the ceremony expired.
  const std::chrono::system_clock::time_point epoch{};
  // The text "9999999999999" is the telling case: read as milliseconds it would be a date in the
  // year 2286, so converting it would keep the ceremony open for centuries.
  for (const char* payload : {R"({"challenge":"c"})", R"({"challenge":"c","expires_at":null})",
                              R"({"challenge":"c","expires_at":"9999999999999"})",
                              R"({"challenge":"c","expires_at":true})"}) {
    SCOPED_TRACE(payload);
    CookieSession session = Session(kWebAuthnSession, payload);
    EXPECT_EQ(WebAuthnSession(session).Expiry(), epoch);
  }
}

TEST(WebAuthnSession, MissingNullAndOtherKindsReadAsAbsent) {
  // The expected values follow the order challenge, email, display name, admin flag, user ID,
  // which differs from the sorted order in the payloads. The last case holds empty texts, false
  // and -1, which must come back as values and not as absent.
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
    // The view is const, so these reads go through accessors that cannot change the session.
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
