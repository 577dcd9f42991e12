// The store's group operations: replacing a user's groups whole, only for a user that
// exists, and the rows going with the user.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/db.h"
#include "test_support.h"

namespace corvane::database {
namespace {

using testing::CreateUser;
using testing::OpenDB;
using testing::TempDir;

using Names = std::vector<std::string>;

// Reports a failed read and then returns an empty list so the test can go on. A caller that
// expects an empty list still fails in that case, through the check here.
Names GroupsOf(const DB& db, std::int64_t id) {
  auto groups = db.GetUserGroups(id);
  EXPECT_TRUE(groups.has_value()) << groups.error().text();
  return groups.value_or(Names{});
}

// The steps share one store and build on each other, so their order matters: each expected list
// for Ada is the result of all steps up to that point.
TEST(Groups, SetReplacesWholeAndOnlyForExistingUsers) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User ada = CreateUser(*db, "ada@example.com");
  const User bob = CreateUser(*db, "bob@example.com");
  const struct {
    const char* name;
    std::int64_t user_id;
    Names set;
    // An unknown user is an answer, not an error: the call succeeds and returns false.
    bool found;
    Names ada_after;
  } steps[] = {
      {"none at first", ada.ID, {}, true, {}},
      {"two, read back sorted", ada.ID, {"team", "family"}, true, {"family", "team"}},
      {"a duplicate kept once", ada.ID, {"x", "x"}, true, {"x"}},
      {"unknown user writes nothing", bob.ID + 100, {"y"}, false, {"x"}},
      {"emptied", ada.ID, {}, true, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Setting {"y"} for an id that no user has leaves Ada with {"x"}; setting an empty list
    // removes her groups and still returns true.
    auto set = db->SetUserGroups(step.user_id, step.set);
    ASSERT_TRUE(set.has_value()) << set.error().text();
    EXPECT_EQ(*set, step.found);
    EXPECT_EQ(GroupsOf(*db, ada.ID), step.ada_after);
  }
  // Reads the unknown id itself, where a membership written without its user would appear.
  EXPECT_EQ(GroupsOf(*db, bob.ID + 100), Names{});
}

TEST(Groups, ListedByUserAndGoneWithTheUser) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User ada = CreateUser(*db, "ada@example.com");
  const User bob = CreateUser(*db, "bob@example.com");
  // Bob is written before Ada, and Ada's groups out of alphabetical order, so the listing below
  // can only match if it is sorted by user and then by name, not by insertion.
  ASSERT_TRUE(db->SetUserGroups(bob.ID, {"team"}));
  ASSERT_TRUE(db->SetUserGroups(ada.ID, {"team", "admins"}));
  auto listed = db->ListGroupMemberships();
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  EXPECT_EQ(*listed,
            (std::vector<GroupMembership>{{ada.ID, "admins"}, {ada.ID, "team"}, {bob.ID, "team"}}));
  ASSERT_TRUE(db->DeleteUser(ada.ID));
  listed = db->ListGroupMemberships();
  ASSERT_TRUE(listed.has_value());
  // Bob keeps his membership of a group that Ada also had: the rows removed are chosen by user,
  // not by group name.
  EXPECT_EQ(*listed, (std::vector<GroupMembership>{{bob.ID, "team"}}));
}

}  // namespace
}  // namespace corvane::database
