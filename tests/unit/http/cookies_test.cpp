// Cookie header parsing and the Domain rule of Set-Cookie.
#include "http/cookies.h"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// Checks both directions of cookie handling: reading name and value pairs out of a request's
// Cookie headers, and deciding which Domain a Set-Cookie may carry. The domain tests build on one
// another: first the bare validity rule, then the scope reported for a configured domain, then the
// formatted cookie when the domain is refused.
TEST(ReadCookies, ParsesEveryHeaderInOrderAndSkipsBadPairs) {
  Request request;
  // Two pairs must vanish without ending the parse: "bad name" has a space in its name, and the
  // value of d has a stray quote. Empty segments are skipped, yet "e=" survives as a cookie with
  // an empty value.
  request.headers.Add("Cookie", "a=1; b=\"quoted\";c=3 ;  ; bad name=x; d=x\"y; e=");
  request.headers.Add("Cookie", "a=again");
  const auto cookies = ReadCookies(request);
  std::vector<std::string> got;
  for (const auto& c : cookies) got.push_back(c.name + "=" + c.value);
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=quoted", "c=3", "e=", "a=again"}));
  // With a repeated name the earliest value wins, so the second header's "again" is not returned.
  EXPECT_EQ(FirstCookie(request, "a"), "1");
  EXPECT_EQ(FirstCookie(request, "b"), "quoted");
  EXPECT_EQ(FirstCookie(request, "missing"), std::nullopt);
  EXPECT_EQ(CookieNames(request), (std::vector<std::string_view>{"a", "b", "c", "e", "a"}));
}

// A label may have 63 characters but not 64. Four 63-character labels with three dots make 255
// characters and pass; adding ".e" makes 257 and fails. One leading dot is accepted, a trailing
// one is not.
TEST(IsValidCookieDomain, Rules) {
  const struct {
    std::string domain;
    bool valid;
  } cases[] = {
      {"example.com", true},
      {".example.com", true},
      {"a-b.example.com", true},
      {"localhost", true},
      {"x1", true},
      {"192.168.1.1", true},
      {"", false},
      {".", false},
      {"..example.com", false},
      {"example..com", false},
      {"example.com.", false},
      {"-a.example.com", false},
      {"a-.example.com", false},
      {"bad_domain.com", false},
      {"bad domain.com", false},
      {"123.456", false},  // no letter, not an address
      {"1.2.3", false},
      {"256.1.1.1", false},
      {"[::1]", false},
      {std::string(63, 'a') + ".com", true},
      {std::string(64, 'a') + ".com", false},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd'),
       true},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd') + ".e",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(IsValidCookieDomain(c.domain), c.valid);
  }
}

// What the front end is told the cookies' extent is must be what browsers make of Set-Cookie.
TEST(EffectiveCookieDomain, AsBrowsersScopeTheCookie) {
  const struct {
    std::string configured;
    std::string effective;
  } cases[] = {
      {"", ""},
      {"example.com", "example.com"},
      {".Example.COM", "example.com"},
      {"10.0.0.5", "10.0.0.5"},
      {"bad_domain.com", ""},  // left out of Set-Cookie: the cookie is host-only
      {".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    // An accepted domain loses its leading dot and is lowercased; an empty result means no Domain
    // applies.
    EXPECT_EQ(EffectiveCookieDomain(c.configured), c.effective);
  }
}

TEST(FormatSetCookie, DropsAnInvalidDomainAndSaysSo) {
  Cookie cookie;
  cookie.name = "n";
  cookie.value = std::string("v");  // gcc 12 at -O3 warns falsely (-Wrestrict) on `= "v"`
  cookie.domain = "bad domain";
  // The refused domain costs only the attribute: name and value are still written, and the flag
  // lets the caller notice.
  const auto text = FormatSetCookie(cookie);
  EXPECT_EQ(text.value, "n=v");
  EXPECT_TRUE(text.domain_dropped);
}

}  // namespace
}  // namespace corvane::http
