// Origin-to-pattern matching, case by case.
#include "cors/wildcard.h"

#include <gtest/gtest.h>

namespace corvane::cors {
namespace {

TEST(MatchPattern, Cases) {
  const struct {
    const char* origin;
    const char* pattern;
    bool match;
  } cases[] = {
      {"https://a.example.com", "*.example.com", true},
      {"http://a.example.com:3000", "*.example.com", true},
      {"https://example.com", "*.example.com", true},       // bare domain
      {"https://a.b.example.com", "*.example.com", false},  // one label deep only
      {"https://.example.com", "*.example.com", true},      // an empty label counts as one
      {"https://aexample.com", "*.example.com", false},
      {"https://a.example.com", "*", false},                      // a lone star matches nothing
      {"https://a.example.com", "*example.com", false},           // no dot after the star
      {"https://a.example.com", "*.EXAMPLE.com", false},          // letter case counts
      {"https://A.example.com", "*.example.com", true},           // the label may be anything
      {"https://a.example.com", "https://*.example.com", false},  // patterns are bare hosts
      {"https://a.example.com", "*.example.com:443", false},
      {"http://[::1]:8080", "[::1]", true},
      {"http://[::1]", "[::1]", true},
      {"http://[::1]:8080", "*.[::1]", true},  // the bare-domain rule, literally
      {"https://localhost:8443", "localhost", true},
      {"ftp://a.example.com", "*.example.com", false},  // unknown scheme stays in the host
      {"example.com:80", "example.com", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " ~ " + c.pattern);
    EXPECT_EQ(matchPattern(c.origin, c.pattern), c.match);
  }
}

TEST(WildcardMatch, Cases) {
  EXPECT_TRUE(wildcardMatch("x.d.org", "*.d.org"));
  EXPECT_TRUE(wildcardMatch("d.org", "*.d.org"));
  EXPECT_FALSE(wildcardMatch("y.x.d.org", "*.d.org"));
  EXPECT_FALSE(wildcardMatch("d.org", "*"));
  EXPECT_FALSE(wildcardMatch("d.org", ""));
  EXPECT_FALSE(wildcardMatch("xd.org", "*.d.org"));
}

TEST(WildcardMatcher, TriesPatternsInOrder) {
  EXPECT_FALSE(NewWildcardMatcher({}).MatchOrigin("https://a.example.com"));
  EXPECT_TRUE(
      NewWildcardMatcher({"*.other.org", "*.example.com"}).MatchOrigin("https://a.example.com"));
}

}  // namespace
}  // namespace corvane::cors
