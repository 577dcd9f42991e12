// The readings of a forwarded path: which paths an application may route it as.
#include "access/path_readings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::access {
namespace {

// Dots inside a longer segment, as in c..d, .e and f., are ordinary characters; only whole . and
// .. segments make a path odd.
TEST(PathReadings, PlainPathsHaveOneReading) {
  for (const char* path : {"/", "/wiki/page", "/a.b/c..d/.e/f.", "/static/app.css", "", "/x/"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(HasOneReading(path));
    EXPECT_EQ(DistinctReadings(path), std::vector<std::string>{path});
  }
}

// For /a%00/../b the readings are the path as it came, the decoded one with its NUL, /b once
// resolved, and /a where a server stops at the NUL.
TEST(PathReadings, EachOddFeatureGivesTheReadingsServersMake) {
  const struct {
    const char* path;
    std::vector<std::string> want;  // sorted
  } cases[] = {
      {"/a/../b", {"/a/../b", "/b"}},
      {"/a/./b", {"/a/./b", "/a/b"}},
      {"/a/b/..", {"/a/", "/a/b/.."}},
      {"//a", {"//a", "/a"}},
      {"/a//../b", {"/a//../b", "/a/../b", "/a/b", "/b"}},
      {"/a%2fb", {"/a%2fb", "/a/b"}},
      {"/a%2e%2e/b", {"/a%2e%2e/b", "/a../b"}},
      {"/a/%2e%2e/b", {"/a/%2e%2e/b", "/a/../b", "/b"}},
      {"/a%5cb", {"/a%5cb", "/a/b", "/a\\b"}},
      {"/a;x=1/b", {"/a/b", "/a;x=1/b"}},
      {"/a%00/../b", {"/a", "/a%00/../b", "/b", std::string("/a\0/../b", 8)}},
      {"/%2561", {"/%2561", "/%61", "/a"}},
      {"/a%zz", {"/a%zz"}},
      {"/a%2", {"/a%2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The quick check may say no for a path that ends up with one reading: /a%zz holds a percent
    // sign that decodes to nothing.
    EXPECT_FALSE(HasOneReading(c.path));
    std::vector<std::string> want = c.want;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(DistinctReadings(c.path), want);
  }
}

TEST(PathReadings, TheFirstReadingIsThePathAsItCame) {
  std::vector<std::string> seen;
  // Each view is copied into a string, so the list stays usable after the call returns.
  ASSERT_TRUE(ForEachReading("/x/%2e%2e/y", [&](std::string_view r) { seen.emplace_back(r); }));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "/x/%2e%2e/y");
}

TEST(PathReadings, ReadingsAreBoundedAndLongOddPathsAreNotRead) {
  // Every step varied at once, in every decoding: still a bounded number of visits.
  std::size_t visits = 0;
  ASSERT_TRUE(ForEachReading("/a%255c;x//..%00/b", [&](std::string_view) { ++visits; }));
  // Counts visits, not distinct readings: 128 at most.
  EXPECT_LE(visits, 4u * 32u);

  const std::string odd_long = "/a/../" + std::string(kMaxReadablePath, 'b');
  // False comes with no visit at all, so a caller never gets a partial set and must treat false as
  // unreadable.
  EXPECT_FALSE(ForEachReading(odd_long, [&](std::string_view) { ADD_FAILURE(); }));
  const std::string plain_long = "/a/" + std::string(kMaxReadablePath * 2, 'b');
  EXPECT_EQ(DistinctReadings(plain_long), std::vector<std::string>{plain_long});
}

}  // namespace
}  // namespace corvane::access
