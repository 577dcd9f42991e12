// The allow-list and administrator questions: exact byte-for-byte matches, nothing folded.
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::config {
namespace {

// An empty list and a list of empty entries behave as opposites: the first admits anyone, the
// second is a real list that no real address matches. A stray comma in ALLOWED_EMAILS therefore
// closes the door rather than opening it.
TEST(ConfigIsEmailAllowed, MatchesEntriesExactly) {
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    std::string email;
    bool want;
  };
  const Case cases[] = {
      {"empty list admits anyone", {}, "anyone@example.com", true},
      {"empty list admits the empty address", {}, "", true},
      {"listed address", {"a@x.org", "b@y.org"}, "b@y.org", true},
      {"unlisted address", {"a@x.org", "b@y.org"}, "c@z.org", false},
      {"letter case differs", {"a@x.org"}, "A@x.org", false},
      {"entry with a blank is not trimmed", {" a@x.org"}, "a@x.org", false},
      {"address with a blank is not trimmed", {"a@x.org"}, "a@x.org ", false},
      {"prefix of an entry", {"a@x.org"}, "a@x", false},
      {"only empty entries admit no real address", {"", ""}, "a@x.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Config for each case keeps one case's list from reaching the next.
    Config config;
    config.Auth.AllowedEmails = c.allowed;
    EXPECT_EQ(config.IsEmailAllowed(c.email), c.want);
  }
}

// Equality alone would not do: with no administrator configured, the empty address would equal the
// empty setting and count as administrator. The first case holds that apart. Blanks and letter
// case count, so a blank in the setting must be present in the address too.
TEST(ConfigIsAdmin, RequiresNonEmptyExactMatch) {
  struct Case {
    const char* name;
    std::string adminEmail;
    std::string email;
    bool want;
  };
  const Case cases[] = {
      {"no administrator configured", "", "", false},
      {"no administrator, some address", "", "a@x.org", false},
      {"the administrator", "admin@x.org", "admin@x.org", true},
      {"letter case differs", "admin@x.org", "Admin@x.org", false},
      {"configured with a leading blank", " admin@x.org", "admin@x.org", false},
      {"leading blank on both sides", " admin@x.org", " admin@x.org", true},
      {"someone else", "admin@x.org", "user@x.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.Auth.AdminEmail = c.adminEmail;
    EXPECT_EQ(config.IsAdmin(c.email), c.want);
  }
}

// In auto mode the answer is true only if there is at least one origin and each has the https
// scheme followed by something. The empty list needs its own rule, since "all are https" holds
// trivially for no origins. The two forced modes ignore the origins altogether.
TEST(ConfigSecureCookies, AutoFollowsTheOriginsAndTheModesForceIt) {
  using enum CookieSecureMode;
  struct Case {
    const char* name;
    CookieSecureMode mode;
    std::vector<std::string> origins;
    bool want;
  };
  const Case cases[] = {
      {"auto with the default origin", kAuto, WebAuthnConfig{}.RPOrigins, false},
      {"auto with one https origin", kAuto, {"https://auth.example.com"}, true},
      {"auto with every origin https",
       kAuto,
       {"https://a.example", "https://b.example:8443"},
       true},
      {"auto with one http origin among https",
       kAuto,
       {"https://a.example", "http://b.example"},
       false},
      {"auto reads the scheme without regard to case", kAuto, {"HTTPS://a.example"}, true},
      {"auto with no origins", kAuto, {}, false},
      {"auto with the bare scheme", kAuto, {"https://"}, false},
      {"auto with a look-alike scheme", kAuto, {"https:a.example"}, false},
      {"auto with a longer scheme", kAuto, {"httpsx://a.example"}, false},
      {"true with an http origin", kAlways, {"http://localhost:8080"}, true},
      {"true with no origins", kAlways, {}, true},
      {"false with https origins", kNever, {"https://auth.example.com"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.Auth.CookieSecure = c.mode;
    // Assigned even when empty, because a fresh Config brings a default origin of its own that
    // would hide the case with no origins.
    config.WebAuthn.RPOrigins = c.origins;
    EXPECT_EQ(config.SecureCookies(), c.want);
  }
}

}  // namespace
}  // namespace corvane::config
