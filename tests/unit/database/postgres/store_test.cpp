// The store's operations on the real server: records read back as written, the store's error
// kinds, both-or-neither writes, revocations and groups, and a server restart under the store.
#include "database/postgres/store.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../test_support.h"
#include "store_fixture.h"

namespace corvane::database::postgres {
namespace {

using database::testing::CredentialFor;
using test_support::FailsWith;
using ::testing::ElementsAre;
using testing::Server;
using ::testing::StartsWith;
using testing::StoreTest;
using Step = EnrolmentFailure::Step;

// A result's failure with its value dropped, so results of any type share one table.
template <typename T>
Status Outcome(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST_F(StoreTest, AUserAndCredentialReadBackAsWritten) {
  Credential credential = CredentialFor(0, 1);
  credential.SignCount = std::numeric_limits<std::uint32_t>::max();
  credential.CloneWarning = true;
  credential.AAGUID.clear();
  const auto created =
      store_->CreateUserWithCredential("new@example.test", "N\xc3\xa9w", true, credential);
  ASSERT_TRUE(created.has_value()) << created.error().error.text();
  EXPECT_EQ(created->Email, "new@example.test");
  EXPECT_EQ(created->DisplayName, "N\xc3\xa9w");
  EXPECT_TRUE(created->Approved);
  EXPECT_EQ(std::to_string(created->CreatedAt.time_since_epoch().count()) + "\n",
            Psql("SELECT CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT) FROM users"));

  EXPECT_EQ(store_->GetUser(created->ID), *created);
  EXPECT_EQ(store_->GetUserByEmail("new@example.test"), *created);
  const auto credentials = store_->GetCredentialsByUserID(created->ID);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
  ASSERT_EQ(credentials->size(), 1u);
  credential.UserID = created->ID;
  credential.CreatedAt = (*credentials)[0].CreatedAt;
  EXPECT_EQ((*credentials)[0], credential);
  EXPECT_GE((*credentials)[0].CreatedAt, created->CreatedAt);

  ASSERT_TRUE(store_->UpdateCredentialSignCount(credential.ID, 8).has_value());
  EXPECT_EQ(store_->GetCredentialsByUserID(created->ID).value()[0].SignCount, 8u);
  // No such credential: nothing changes, and that is no error.
  EXPECT_TRUE(store_->UpdateCredentialSignCount({0xff}, 9).has_value());
}

TEST_F(StoreTest, FailuresCarryTheStoresKinds) {
  const User owner = Create("owner@example.test");
  ASSERT_TRUE(store_->SaveCredential(CredentialFor(owner.ID, 1)).has_value());
  struct Case {
    const char* name;
    Status result;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"same address", Outcome(store_->CreateUserWithApproval("owner@example.test", "X", false)),
       ErrorKind::kConflict,
       "duplicate key value violates unique constraint \"users_email_key\" (23505)"},
      {"same credential", store_->SaveCredential(CredentialFor(owner.ID, 1)), ErrorKind::kConflict,
       "duplicate key value violates unique constraint \"credentials_pkey\" (23505)"},
      {"unknown user's credential", store_->SaveCredential(CredentialFor(owner.ID + 1, 2)),
       ErrorKind::kInternal,
       "insert or update on table \"credentials\" violates foreign key constraint "
       "\"credentials_user_id_fkey\" (23503)"},
      {"no user by id", Outcome(store_->GetUser(owner.ID + 1)), ErrorKind::kNotFound,
       "user not found"},
      {"no user by address", Outcome(store_->GetUserByEmail("OWNER@example.test")),
       ErrorKind::kNotFound, "user not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().text(), c.text);
    EXPECT_EQ(c.result.error().kind, c.kind);
  }
}

// Whatever fails, nothing of the attempt stays behind and the next attempt can succeed.
TEST_F(StoreTest, AUserWithCredentialIsBothOrNeither) {
  const User owner = Create("owner@example.test");
  ASSERT_TRUE(store_->SaveCredential(CredentialFor(owner.ID, 1)).has_value());
  struct Case {
    const char* name;
    const char* email;
    Credential credential;
    Step step;
    std::string text;
  };
  const Case cases[] = {
      {"address taken", "owner@example.test", CredentialFor(0, 2), Step::kUser,
       "duplicate key value violates unique constraint \"users_email_key\" (23505)"},
      {"credential taken", "thief@example.test", CredentialFor(0, 1), Step::kCredential,
       "duplicate key value violates unique constraint \"credentials_pkey\" (23505)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto created = store_->CreateUserWithCredential(c.email, "X", false, c.credential);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().step, c.step);
    EXPECT_EQ(created.error().error.text(), c.text);
    EXPECT_EQ(created.error().error.kind, ErrorKind::kConflict);
    EXPECT_EQ(Psql("SELECT count(*) FROM users"), "1\n");
    EXPECT_EQ(Psql("SELECT count(*) FROM credentials"), "1\n");
  }
  EXPECT_TRUE(
      store_->CreateUserWithCredential("thief@example.test", "X", false, CredentialFor(0, 3))
          .has_value());
}

TEST_F(StoreTest, IdsAreNeverHandedOutTwiceAndListingIsNewestFirst) {
  const User first = Create("first@example.test");
  ASSERT_TRUE(store_->DeleteUser(first.ID, std::nullopt).has_value());
  const User second = Create("second@example.test");
  const User third = Create("third@example.test");
  EXPECT_GT(second.ID, first.ID);
  Psql("UPDATE users SET created_at = created_at - INTERVAL '1 hour' WHERE id = " +
       std::to_string(third.ID));
  const auto users = store_->ListUsers();
  ASSERT_TRUE(users.has_value()) << users.error().text();
  ASSERT_EQ(users->size(), 2u);
  EXPECT_EQ((*users)[0].ID, second.ID);
  EXPECT_EQ((*users)[1].ID, third.ID);
}

TEST_F(StoreTest, ApprovingSetsTheFlagAndAMissingIdChangesNothing) {
  const User user = Create("wait@example.test");
  ASSERT_TRUE(store_->ApproveUser(user.ID).has_value());
  ASSERT_TRUE(store_->ApproveUser(user.ID + 100).has_value());
  EXPECT_TRUE(store_->GetUser(user.ID).value().Approved);
  EXPECT_EQ(Psql("SELECT count(*) FROM users WHERE approved"), "1\n");
}

TEST_F(StoreTest, DeletingAUserTakesItsRowsAndRevokesItsSessionsTogether) {
  const User user = Create("gone@example.test");
  const User other = Create("stays@example.test");
  ASSERT_TRUE(store_->SaveCredential(CredentialFor(user.ID, 1)).has_value());
  ASSERT_TRUE(store_->SaveCredential(CredentialFor(other.ID, 2)).has_value());
  ASSERT_EQ(store_->SetUserGroups(user.ID, {"ops", "dev", "ops"}), true);
  ASSERT_EQ(store_->SetUserGroups(other.ID, {"dev"}), true);
  ASSERT_EQ(store_->RevokeSessions(user.ID, 2000), true);

  // An earlier time than the revocation's never moves it back.
  ASSERT_TRUE(store_->DeleteUser(user.ID, 1000).has_value());
  EXPECT_THAT(store_->GetUser(user.ID), FailsWith("user not found"));
  EXPECT_EQ(Psql("SELECT user_id FROM credentials"), std::to_string(other.ID) + "\n");
  EXPECT_THAT(store_->ListGroupMemberships().value(),
              ElementsAre(GroupMembership{other.ID, "dev"}));
  EXPECT_THAT(store_->ListRevocations().value(), ElementsAre(Revocation{user.ID, 2000}));

  ASSERT_TRUE(store_->DeleteUser(other.ID, 3000).has_value());
  EXPECT_THAT(store_->ListRevocations().value(),
              ElementsAre(Revocation{user.ID, 2000}, Revocation{other.ID, 3000}));
  // Neither a deleted nor an unknown user gets a revocation now.
  EXPECT_EQ(store_->RevokeSessions(other.ID, 4000), false);
  ASSERT_TRUE(store_->DeleteUser(other.ID + 50, 5000).has_value());
  EXPECT_EQ(store_->ListRevocations().value().size(), 2u);

  ASSERT_TRUE(store_->PruneRevocations(2500).has_value());
  EXPECT_THAT(store_->ListRevocations().value(), ElementsAre(Revocation{other.ID, 3000}));
}

TEST_F(StoreTest, GroupsAreReplacedWholeAndOnlyForUsersThatExist) {
  const User user = Create("member@example.test");
  ASSERT_EQ(store_->SetUserGroups(user.ID, {"b", "a", "b"}), true);
  EXPECT_THAT(store_->GetUserGroups(user.ID).value(), ElementsAre("a", "b"));
  ASSERT_EQ(store_->SetUserGroups(user.ID, {"c"}), true);
  EXPECT_THAT(store_->GetUserGroups(user.ID).value(), ElementsAre("c"));
  ASSERT_EQ(store_->SetUserGroups(user.ID, {}), true);
  EXPECT_TRUE(store_->GetUserGroups(user.ID).value().empty());
  EXPECT_EQ(store_->SetUserGroups(user.ID + 1, {"x"}), false);
  EXPECT_EQ(Psql("SELECT count(*) FROM user_groups"), "0\n");
}

TEST_F(StoreTest, ARestartOfTheServerIsSurvivedAndAnOutageWritesNothing) {
  const User before = Create("before@example.test");
  Server().Restart();
  EXPECT_EQ(store_->GetUser(before.ID), before);

  Server().Stop();
  const auto created =
      store_->CreateUserWithCredential("outage@example.test", "X", false, CredentialFor(0, 9));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().step, Step::kUser);
  EXPECT_THAT(created.error().error.text(), StartsWith("the database is unreachable: "));
  EXPECT_THAT(store_->ListUsers(), FailsWith(StartsWith("the database is unreachable: ")));
  Server().Start();

  EXPECT_EQ(Psql("SELECT email FROM users"), "before@example.test\n");
  EXPECT_EQ(Psql("SELECT count(*) FROM credentials"), "0\n");
  EXPECT_TRUE(
      store_->CreateUserWithCredential("outage@example.test", "X", false, CredentialFor(0, 9))
          .has_value());
}

TEST(PostgresStoreNew, RefusesABadUrlAndAnUnreachableDatabase) {
  EXPECT_THAT(PostgresStore::New("postgres://u:pw@h:0/d"),
              FailsWith("invalid database URL: a port that is not a number from 1 to 65535"));
  const auto unreachable =
      PostgresStore::New("postgresql://postgres:pw@/d?host=%2Fnonexistent-corvane");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_THAT(unreachable.error().text(), StartsWith("the database is unreachable: "));
}

}  // namespace
}  // namespace corvane::database::postgres
