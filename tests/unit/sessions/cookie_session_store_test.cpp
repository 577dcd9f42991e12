// Fetch and save as handlers use them: the per-request table, and the Set-Cookie attributes.
#include "sessions/cookie_session_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "log/log.h"
#include "sessions/cookie_contents.h"
#include "sessions/session_value.h"
#include "sessions/signed_value.h"

namespace corvane::sessions {
namespace {

// Uses CookieSessionStore as a handler would: a request's Cookie headers go in through GetSession,
// the session's values are changed in place, and SaveSession adds a Set-Cookie header to a
// response. The clock stands still at this second, so signing times and Expires can be compared
// exactly. Expected cookie values are made with Encode under the same key and clock, or opened
// again with SignedValueCodec.
constexpr std::int64_t kNow = 1'766'303'466;  // Sun, 21 Dec 2025 07:51:06 GMT

Clock Fixed() {
  return [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
}

// Each string becomes a Cookie header of its own, in the given order, which matters when two
// headers carry the same cookie name.
http::Request WithCookies(std::vector<std::string> headers) {
  http::Request request;
  for (auto& h : headers) request.headers.Add("Cookie", h);
  return request;
}

TEST(GetSession, NoCookieGivesEmptySessionsWithoutError) {
  const CookieSessionStore store("key", CookieOptions{}, Fixed());
  const http::Request request;
  for (auto name : {kAuthSession, kWebAuthnSession}) {
    auto fetched = store.GetSession(request, name);
    EXPECT_EQ(fetched.session.name, name);
    EXPECT_TRUE(fetched.session.values.empty());
    EXPECT_FALSE(fetched.error.has_value());
  }
}

TEST(GetSession, SameObjectAndSameErrorWithinOneRequest) {
  const CookieSessionStore store("key", CookieOptions{}, Fixed());
  // The value "broken" cannot be decoded, yet the fetch still hands out a usable session next to
  // the error.
  const http::Request request = WithCookies({"auth-session=broken"});
  auto first = store.GetSession(request, kAuthSession);
  ASSERT_TRUE(first.error.has_value());
  // A change made between the two fetches shows whether the second returns the same object; a
  // fresh decode would lose it.
  first.session.values.insert_or_assign("authenticated", true);
  auto second = store.GetSession(request, kAuthSession);
  EXPECT_EQ(&first.session, &second.session);
  EXPECT_EQ(second.session.values, (SessionValues{{"authenticated", true}}));
  ASSERT_TRUE(second.error.has_value());
  EXPECT_EQ(second.error->text(), first.error->text());

  // Another request decodes afresh.
  const http::Request other = WithCookies({"auth-session=broken"});
  EXPECT_NE(&store.GetSession(other, kAuthSession).session, &first.session);
}

TEST(GetSession, DecodesTheFirstCookieOfTheName) {
  const CookieSessionStore store("key", CookieOptions{}, Fixed());
  const auto good = *store.Encode(kAuthSession, {{"user_id", std::int64_t{7}}});
  const auto other = *store.Encode(kAuthSession, {{"user_id", std::int64_t{8}}});
  // The wanted cookie sits behind another one in the first header, so the header has to be split
  // and matched by name. User 7 must win over user 8 in the later header.
  const http::Request request =
      WithCookies({"theme=dark; auth-session=" + good, "auth-session=" + other});
  auto fetched = store.GetSession(request, kAuthSession);
  EXPECT_FALSE(fetched.error.has_value());
  EXPECT_EQ(fetched.session.values, (SessionValues{{"user_id", std::int64_t{7}}}));
}

CookieOptions With(void (*change)(CookieOptions&)) {
  CookieOptions options;
  change(options);
  return options;
}

TEST(SaveSession, Attributes) {
  // want_suffix is everything after the cookie's value. With the clock at 21 Dec and the default
  // age of 604800 seconds, seven days, Expires falls on 28 Dec. A negative MaxAge gives Max-Age=0
  // and a date in 1970, while zero leaves both attributes out.
  const struct {
    const char* what;
    CookieOptions options;
    const char* want_suffix;
    bool warned;
  } cases[] = {
      {"start-up options", CookieOptions{},
       "; Path=/; Expires=Sun, 28 Dec 2025 07:51:06 GMT; Max-Age=604800; HttpOnly; SameSite=Lax",
       false},
      {"deleting", With([](CookieOptions& o) { o.MaxAge = -1; }),
       "; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; HttpOnly; SameSite=Lax", false},
      {"session cookie", With([](CookieOptions& o) { o.MaxAge = 0; }),
       "; Path=/; HttpOnly; SameSite=Lax", false},
      {"domain with leading dot", With([](CookieOptions& o) { o.Domain = ".example.com"; }),
       "; Path=/; Domain=example.com; Expires=Sun, 28 Dec 2025 07:51:06 GMT; Max-Age=604800; HttpOnly; SameSite=Lax",
       false},
      {"invalid domain dropped", With([](CookieOptions& o) { o.Domain = "bad_domain.com"; }),
       "; Path=/; Expires=Sun, 28 Dec 2025 07:51:06 GMT; Max-Age=604800; HttpOnly; SameSite=Lax",
       true},
      {"everything", With([](CookieOptions& o) {
         // The empty path leaves Path out, and 60 seconds move Expires from 07:51:06 to 07:52:06.
         o = {"", "10.0.0.1", 60, true, false, http::SameSite::kStrict};
       }),
       "; Domain=10.0.0.1; Expires=Sun, 21 Dec 2025 07:52:06 GMT; Max-Age=60; Secure; SameSite=Strict",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> logged;
    // The sink is in place before the store is built, so a warning is caught whether it comes from
    // construction or from saving.
    log::SetSink([&](std::string_view line) { logged.emplace_back(line); });
    const CookieSessionStore store("key", c.options, Fixed());
    const http::Request request;
    auto fetched = store.GetSession(request, kAuthSession);
    fetched.session.values.insert_or_assign("authenticated", true);
    http::Response response;
    ASSERT_TRUE(store.SaveSession(response, fetched.session).has_value());
    log::SetSink(nullptr);

    const auto headers = response.headers.Values("Set-Cookie");
    ASSERT_EQ(headers.size(), 1u);
    // Encoding the same values again gives the same text only because the clock does not move
    // between the two calls.
    const std::string value = *store.Encode(kAuthSession, fetched.session.values);
    EXPECT_EQ(headers[0], "auth-session=" + value + c.want_suffix);
    // The deleting cookie still carries the values.
    EXPECT_EQ(store.Decode(kAuthSession, value)->size(), 1u);
    ASSERT_EQ(logged.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_NE(logged[0].find("\"bad_domain.com\""), std::string::npos);
    }
  }
}

// A kept signing time: the saved cookie opens with the request's cookie's time and ends when
// it would have, so a change to a sign-in renews neither.
TEST(SaveSession, KeptSigningKeepsTheTimeAndTheEnd) {
  const CookieSessionStore store("key", CookieOptions{}, Fixed());
  const SignedValueCodec codec("key", Fixed());
  // The cookie is one hour old, so it was signed at 06:51:06. Of its 604800 seconds 601200 are
  // left, and it still ends at 06:51:06 on 28 Dec.
  const std::int64_t signed_at = kNow - 3600;
  const SessionValues values{{"user_id", std::int64_t{7}}};
  const auto older =
      SignedValueCodec("key", [signed_at] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(signed_at));
      }).Encode(kAuthSession, *SerializeValues(values));
  const http::Request request = WithCookies({"auth-session=" + *older});
  auto fetched = store.GetSession(request, kAuthSession);
  ASSERT_FALSE(fetched.error.has_value());
  fetched.session.values.insert_or_assign("reauthenticated_at", kNow);
  http::Response response;
  ASSERT_TRUE(store.SaveSession(response, fetched.session, CookieSessionStore::Signing::kKept));
  const auto headers = response.headers.Values("Set-Cookie");
  ASSERT_EQ(headers.size(), 1u);
  // 13 is the length of "auth-session="; the value runs from there to the first semicolon.
  const std::string value(headers[0].substr(13, headers[0].find(';') - 13));
  const auto opened = codec.Open(kAuthSession, value);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(opened->signed_at, signed_at);
  EXPECT_EQ(
      headers[0].substr(headers[0].find(';')),
      "; Path=/; Expires=Sun, 28 Dec 2025 06:51:06 GMT; Max-Age=601200; HttpOnly; SameSite=Lax");
  // Signed now, as every other save is.
  http::Response renewed;
  // Without the extra argument the same session is signed at the current time, even though it was
  // just saved with its old one.
  ASSERT_TRUE(store.SaveSession(renewed, fetched.session));
  const std::string now_value(renewed.headers.Values("Set-Cookie")[0]);
  EXPECT_EQ(codec.Open(kAuthSession, now_value.substr(13, now_value.find(';') - 13))->signed_at,
            kNow);
}

TEST(SaveSession, OptionsAreCopiedPerSession) {
  const CookieSessionStore store("key", CookieOptions{}, Fixed());
  const http::Request request;
  auto auth = store.GetSession(request, kAuthSession);
  // Only this session is marked for deletion. The session fetched afterwards and the store itself
  // must keep the default age, or one logout would expire other cookies too.
  auth.session.options.MaxAge = -1;
  EXPECT_EQ(store.GetSession(request, kWebAuthnSession).session.options.MaxAge, 604800);
  EXPECT_EQ(store.options().MaxAge, 604800);
}

TEST(SaveSession, EachSaveAddsOneHeaderAndFailuresAddNone) {
  const CookieSessionStore store("key", CookieOptions{}, Fixed());
  const http::Request request;
  auto s = store.GetSession(request, kWebAuthnSession);
  http::Response response;
  response.headers.Add("Set-Cookie", "other=1");
  ASSERT_TRUE(store.SaveSession(response, s.session).has_value());
  ASSERT_TRUE(store.SaveSession(response, s.session).has_value());
  // One header was there before and each save appends another, even under the same cookie name: 1
  // + 2 = 3.
  EXPECT_EQ(response.headers.Values("Set-Cookie").size(), 3u);

  // 4000 characters push the signed value past its length limit. The save must fail before it
  // touches the response, so no Set-Cookie header may appear.
  s.session.values.insert_or_assign("pending_display_name", std::string(4000, 'x'));
  http::Response failed;
  auto status = store.SaveSession(failed, s.session);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().text().starts_with("signed cookie: the value is too long: "));
  EXPECT_FALSE(failed.headers.Has("Set-Cookie"));
}

}  // namespace
}  // namespace corvane::sessions
