// The revocation snapshot: which signing times a revocation voids, and publication.
#include "access/access_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::access {
namespace {

using database::Revocation;

// A revocation voids signing times up to and including its own second: with user 7 revoked at
// 1000, 999 and 1000 are void and 1001 is not.
TEST(AccessSnapshot, VoidsWhatWasSignedUpToTheSecond) {
  AccessSnapshot revocations;
  EXPECT_FALSE(revocations.Voids(7, 0));
  // Deliberately out of id order, so lookups cannot depend on how the caller sorted the rows. In
  // id order 3 is the first and 9 the last, the two ends a search could miss.
  revocations.Publish({{9, 50}, {7, 1000}, {3, 2000}});
  const struct {
    const char* name;
    std::int64_t user_id;
    std::int64_t signed_at;
    bool voided;
  } cases[] = {
      {"signed before", 7, 999, true},  {"signed in the same second", 7, 1000, true},
      {"signed after", 7, 1001, false}, {"another user's time does not apply", 3, 1500, true},
      {"first row", 3, 2001, false},    {"last row", 9, 50, true},
      {"unrevoked user", 8, 0, false},  {"below every id", -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(revocations.Voids(c.user_id, c.signed_at), c.voided);
  }
  EXPECT_EQ(revocations.Size(), 3u);
}

// Each publication replaces the whole snapshot, down to nothing at all.
TEST(AccessSnapshot, PublishReplacesWhole) {
  AccessSnapshot revocations;
  revocations.Publish({{1, 100}, {2, 100}});
  EXPECT_TRUE(revocations.Voids(1, 100));
  revocations.Publish({{2, 300}});
  // User 1 is absent from the second publication, so the old revocation no longer holds; rows are
  // not merged.
  EXPECT_FALSE(revocations.Voids(1, 100));
  EXPECT_TRUE(revocations.Voids(2, 300));
  revocations.Publish({});
  EXPECT_FALSE(revocations.Voids(2, 300));
  EXPECT_EQ(revocations.Size(), 0u);
  revocations.Publish({{2, 400}});
  EXPECT_TRUE(revocations.Voids(2, 300));
  // Releasing what was replaced must leave the current snapshot answering.
  revocations.ReleaseRetired();
  EXPECT_TRUE(revocations.Voids(2, 400));
}

// Groups travel in the same snapshot: sorted and joined once, duplicates dropped, and gone
// when a publication no longer names them.
TEST(AccessSnapshot, CarriesEachUsersGroups) {
  AccessSnapshot revocations;
  EXPECT_EQ(revocations.GroupsOf(4), nullptr);
  // The first list holds revocations, here none. User 4's rows are split up, unsorted and
  // repeated, and still become one entry.
  revocations.Publish({}, {{4, "team"}, {9, "x"}, {4, "family"}, {4, "team"}});
  const UserGroups* four = revocations.GroupsOf(4);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->names, (std::vector<std::string>{"family", "team"}));
  EXPECT_EQ(four->joined, "family,team");
  EXPECT_TRUE(four->Contains("team"));
  // Names are compared whole, so a prefix of a group does not count.
  EXPECT_FALSE(four->Contains("tea"));
  EXPECT_EQ(revocations.GroupsOf(5), nullptr);
  EXPECT_FALSE(revocations.Voids(4, 0));

  // Groups left out of the call mean no groups, not the previous ones.
  revocations.Publish({{4, 100}});
  EXPECT_EQ(revocations.GroupsOf(4), nullptr);
  EXPECT_TRUE(revocations.Voids(4, 100));
}

TEST(AccessSnapshot, ReloadReadsBothOrPublishesNothing) {
  AccessSnapshot revocations;
  ASSERT_TRUE(revocations.Reload(
      [] { return Result<std::vector<Revocation>>({{1, 10}}); },
      [] { return Result<std::vector<database::GroupMembership>>({{1, "team"}}); }));
  ASSERT_NE(revocations.GroupsOf(1), nullptr);
  // The first read succeeds with no rows. Published on its own it would lift user 1's revocation,
  // so the checks below show that nothing is published until both reads succeed.
  const auto failed = revocations.Reload(
      [] { return Result<std::vector<Revocation>>({}); },
      [] { return Result<std::vector<database::GroupMembership>>(Fail("groups unreadable")); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(revocations.Voids(1, 10));
  ASSERT_NE(revocations.GroupsOf(1), nullptr);
  EXPECT_EQ(revocations.GroupsOf(1)->joined, "team");
}

}  // namespace
}  // namespace corvane::access
