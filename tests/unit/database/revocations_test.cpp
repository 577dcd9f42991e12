// The store's revocation operations: what they write, what DeleteUser writes with the
// delete, and the version a refresher watches.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "database/db.h"
#include "test_support.h"

namespace corvane::database {
namespace {

using testing::CreateUser;
using testing::ExecRaw;
using testing::OpenDB;
using testing::OpenRaw;
using testing::QueryInt;
using testing::TempDir;

// Runs the store's revocation calls on a SQLite file in a temporary directory and compares the
// whole list of revocations afterwards. RevokeSessions and DeleteUser both write to that list, and
// PruneRevocations removes from it. Where a test needs something from outside the store, such as a
// refusing trigger, an older table or another process's commit, it opens a second connection to
// the same file. Listed turns a failed read into a test failure and an empty list, so the caller
// can go on.
std::vector<Revocation> Listed(const DB& db) {
  auto rows = db.ListRevocations();
  EXPECT_TRUE(rows.has_value()) << rows.error().text();
  return rows.value_or(std::vector<Revocation>{});
}

TEST(Revocations, OnlyExistingUsersAndTimeOnlyMovesForward) {
  // Declared before the store and so destroyed after it: the store lets go of the file before the
  // directory object ends.
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User ada = CreateUser(*db, "ada@example.com");
  const User bob = CreateUser(*db, "bob@example.com");
  // The steps build on each other, since each expects the whole list so far. For the first user
  // the times 1000, 2000 and 1500 leave 1000, 2000 and 2000.
  const struct {
    const char* name;
    std::int64_t user_id;
    std::int64_t not_before;
    bool found;
    std::vector<Revocation> after;
  } steps[] = {
      {"unknown user writes nothing", bob.ID + 100, 500, false, {}},
      {"first revocation", ada.ID, 1000, true, {{ada.ID, 1000}}},
      {"a later one moves the time on", ada.ID, 2000, true, {{ada.ID, 2000}}},
      {"an earlier one never moves it back", ada.ID, 1500, true, {{ada.ID, 2000}}},
      {"another user", bob.ID, 1200, true, {{ada.ID, 2000}, {bob.ID, 1200}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto revoked = db->RevokeSessions(step.user_id, step.not_before);
    ASSERT_TRUE(revoked.has_value()) << revoked.error().text();
    // The result tells whether the user exists: the step with the earlier time changes no row and
    // still returns true.
    EXPECT_EQ(*revoked, step.found);
    EXPECT_EQ(Listed(*db), step.after);
  }
}

TEST(Revocations, DeleteRevokesInTheSameTransaction) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User kept = CreateUser(*db, "kept@example.com");
  const User gone = CreateUser(*db, "gone@example.com");
  ASSERT_TRUE(db->DeleteUser(gone.ID, 4242).has_value());
  EXPECT_EQ(Listed(*db), (std::vector<Revocation>{{gone.ID, 4242}}));

  // A delete that fails after the revocation is written must take the revocation back too.
  auto raw = OpenRaw(dir.File());
  // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger. The revocation
  // written earlier in the transaction disappears only if the store rolls the whole transaction
  // back.
  ExecRaw(*raw,
          "CREATE TRIGGER refuse_delete BEFORE DELETE ON users "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto refused = db->DeleteUser(kept.ID, 5000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Listed(*db), (std::vector<Revocation>{{gone.ID, 4242}}));
  EXPECT_EQ(QueryInt(*raw, "SELECT count(*) FROM users"), 1);

  // Without a time given, the current second.
  ExecRaw(*raw, "DROP TRIGGER refuse_delete");
  auto now = [] {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  };
  // The clock is read on both sides of the call, so the test holds even when the second changes in
  // between.
  const std::int64_t before = now();
  ASSERT_TRUE(db->DeleteUser(kept.ID).has_value());
  const std::int64_t after = now();
  const auto rows = Listed(*db);
  ASSERT_EQ(rows.size(), 2u);
  // This user's revocation was written last but is listed first: the list follows the user id, not
  // the order of writing.
  EXPECT_EQ(rows[0].user_id, kept.ID);
  EXPECT_GE(rows[0].not_before, before);
  EXPECT_LE(rows[0].not_before, after);
}

TEST(Revocations, PruneDropsOnlyOldRowsOfDeletedUsers) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User live = CreateUser(*db, "live@example.com");
  const User old_gone = CreateUser(*db, "old@example.com");
  const User new_gone = CreateUser(*db, "new@example.com");
  // The live user and the first deleted one have the same time, 100, which is older than the limit
  // of 500. Only the missing user row makes the difference in what is pruned.
  ASSERT_TRUE(db->RevokeSessions(live.ID, 100).has_value());
  ASSERT_TRUE(db->DeleteUser(old_gone.ID, 100).has_value());
  ASSERT_TRUE(db->DeleteUser(new_gone.ID, 900).has_value());
  ASSERT_TRUE(db->PruneRevocations(500).has_value());
  EXPECT_EQ(Listed(*db), (std::vector<Revocation>{{live.ID, 100}, {new_gone.ID, 900}}));
}

// The refresher's cue: it moves on another connection's or another process's commit, and
// stays put while nothing is written.
TEST(Revocations, DataVersionMovesOnOtherCommits) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // A second store with its own connections to the same file takes the part of another process.
  const auto other_process = OpenDB(dir.File());
  auto version = [&db] {
    auto v = db->DataVersion();
    EXPECT_TRUE(v.has_value()) << v.error().text();
    return v.value_or(-1);
  };
  const std::int64_t first = version();
  EXPECT_EQ(version(), first);
  const User user = CreateUser(*db, "someone@example.com");
  const std::int64_t after_own_write = version();
  // A write through this same store moves the version too, so a refresher also notices revocations
  // made in its own process.
  EXPECT_NE(after_own_write, first);
  EXPECT_EQ(version(), after_own_write);
  ASSERT_TRUE(other_process->RevokeSessions(user.ID, 7).has_value());
  EXPECT_NE(version(), after_own_write);
  EXPECT_EQ(Listed(*db), (std::vector<Revocation>{{user.ID, 7}}));
}

// A file from before revocations existed gets the table when opened, its rows untouched.
TEST(Revocations, OlderFileGetsTheTable) {
  const TempDir dir;
  {
    auto raw = OpenRaw(dir.File());
    ExecRaw(*raw,
            "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT UNIQUE NOT NULL,"
            " display_name TEXT NOT NULL, approved BOOLEAN DEFAULT FALSE,"
            " created_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
    ExecRaw(*raw, "INSERT INTO users (email, display_name) VALUES ('old@example.com', 'Old')");
    // The raw connection is closed before the store opens the file, so it cannot hold a lock in
    // the store's way.
    ASSERT_TRUE(raw->Close().has_value());
  }
  const auto db = OpenDB(dir.File());
  const auto user = db->GetUserByEmail("old@example.com");
  ASSERT_TRUE(user.has_value());
  // The delete has to write a revocation, so it can succeed only if opening the file has added the
  // table.
  ASSERT_TRUE(db->DeleteUser(user->ID, 9).has_value());
  EXPECT_EQ(Listed(*db), (std::vector<Revocation>{{user->ID, 9}}));
}

}  // namespace
}  // namespace corvane::database
