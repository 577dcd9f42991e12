// The signing key's length rules: refused below 16 bytes, warned below 32, counted in bytes.
#include "config/session_secret.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::config {
namespace {

// The cases sit on both sides of each limit: 15 bytes is refused and 16 is accepted with a
// warning, 31 still warns and 32 does not. For a refused key SessionSecretWarning is expected to
// return nothing, so the two functions do not both object to one key.
TEST(SessionSecret, RefusesShortKeysAndWarnsAboutShortish) {
  struct Case {
    const char* name;
    // Held as std::string so that the case of 32 NUL bytes keeps its length; a C string would end
    // at the first one.
    std::string secret;
    bool refused;
    bool warned;
  };
  const Case cases[] = {
      {"one byte", "k", true, false},
      {"15 bytes", std::string(15, 'a'), true, false},
      {"16 bytes", std::string(16, 'a'), false, true},
      {"8 two-byte characters count as 16 bytes", std::string(8 * 2, '\xc3'), false, true},
      {"31 bytes", std::string(31, 'a'), false, true},
      {"32 bytes", std::string(32, 'a'), false, false},
      {"44 bytes of base64", std::string(44, 'Z'), false, false},
      {"NUL bytes count", std::string(32, '\0'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status checked = CheckSessionSecret(c.secret);
    // A Status converts to false when it holds an error, so the negation reads as "refused".
    EXPECT_EQ(!checked, c.refused);
    EXPECT_EQ(SessionSecretWarning(c.secret).has_value(), c.warned);
  }
}

TEST(SessionSecret, TextsNameTheLengthAndTheRemedyButNotTheKey) {
  // Fifteen bytes, one short of being accepted.
  const std::string weak = "hunter2-hunter2";
  const Status checked = CheckSessionSecret(weak);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, ErrorKind::kMismatch);
  EXPECT_EQ(checked.error().text(),
            "session_secret (SESSION_SECRET) is 15 bytes; 16 or more are required, "
            "generate one with: openssl rand -base64 32");

  // Thirty-one bytes, one short of the length that gives no warning.
  const std::string shortish = "correct-horse-battery-staple-00";
  const std::optional<std::string> warning = SessionSecretWarning(shortish);
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning,
            "session_secret (SESSION_SECRET) is 31 bytes; 32 or more are recommended, "
            "generate one with: openssl rand -base64 32");
}

}  // namespace
}  // namespace corvane::config
