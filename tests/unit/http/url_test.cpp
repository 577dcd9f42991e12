// Request-target parsing and the two lexical cleanings.
#include "http/url.h"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// A ".." removes the segment before it. With nothing left to remove, a relative path keeps it
// (a/b/../../.. gives ..), while a rooted one drops it (/a/b/../../../c gives /c). An empty
// relative result is written as a dot.
TEST(CleanPath, Lexical) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"a//b", "a/b"},
      {"./a/./b/", "a/b"},
      {"a/../b", "b"},
      {"a/b/../../..", ".."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../../../c", "/c"},
      {"///", "/"},
      {"sub/../config.yaml", "config.yaml"},
      {"a/..", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.want);
  }
}

// The result is rooted even for * or an empty input. A trailing slash survives only if the input
// itself ends in one: /api/users/./ keeps it, /api/users/. loses it.
TEST(CleanRequestPath, KeepsTrailingSlashAndRoots) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/api//users", "/api/users"},
      {"/api/users/.", "/api/users"},
      {"/api/users/", "/api/users/"},
      {"/api/users/./", "/api/users/"},
      {"/a/../", "/"},
      {"/a/b/..", "/a"},
      {"*", "/*"},
      {"x/y", "/x/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanRequestPath(c.in), c.want);
  }
}

TEST(ParseRequestTarget, Forms) {
  const struct {
    const char* target;
    const char* path;
    // Expected as sent, without the question mark: %41 stays encoded here, while %20 in the path
    // becomes a space.
    const char* query;
    const char* scheme;
    const char* authority;
  } cases[] = {
      {"/", "/", "", "", ""},
      {"/a%20b?x=%41&y", "/a b", "x=%41&y", "", ""},
      {"/a%2Fb", "/a/b", "", "", ""},
      {"/caf%C3%A9", "/caf\xc3\xa9", "", "", ""},
      {"/a+b", "/a+b", "", "", ""},
      {"/?", "/", "", "", ""},
      {"http://example.com/p?q", "/p", "q", "http", "example.com"},
      {"http://example.com", "", "", "http", "example.com"},
      {"*", "*", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = ParseRequestTarget(c.target);
    // Ends the test on a refused target, before the lines below dereference the result.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->raw_query, c.query);
    EXPECT_EQ(got->scheme, c.scheme);
    EXPECT_EQ(got->authority, c.authority);
  }
}

// A percent sign needs two hex digits after it, and the control bytes 0x01 and 0x7f are refused.
// The last three lack a leading slash and a usable scheme: none, an empty one, one with a space.
TEST(ParseRequestTarget, Refusals) {
  const char* cases[] = {"",       "/%",       "/%4",   "/%zz",      "/a\x01",
                         "/a\x7f", "relative", "://x/", "ht tp://x/"};
  for (const char* target : cases) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(ParseRequestTarget(target).has_value());
  }
}

TEST(EscapePath, EscapesWhatCannotStandInAPath) {
  EXPECT_EQ(EscapePath("/api/users"), "/api/users");
  EXPECT_EQ(EscapePath("/a b?c#d%"), "/a%20b%3Fc%23d%25");
  EXPECT_EQ(EscapePath("/$&+,:;=@-._~"), "/$&+,:;=@-._~");
  EXPECT_EQ(EscapePath("/\xc3\xa9"), "/%C3%A9");
  // The explicit length counts the slash, CR and LF.
  EXPECT_EQ(EscapePath(std::string("/\r\n", 3)), "/%0D%0A");
}

}  // namespace
}  // namespace corvane::http
