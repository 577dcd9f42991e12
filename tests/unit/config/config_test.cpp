// The allow-list and administrator questions: exact byte-for-byte matches, nothing folded.
#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::config {
namespace {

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
    Config config;
    config.Auth.AllowedEmails = c.allowed;
    EXPECT_EQ(config.IsEmailAllowed(c.email), c.want);
  }
}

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

}  // namespace
}  // namespace corvane::config
