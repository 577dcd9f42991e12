// Revocations on SQLite: the version a refresher watches, which moves on any commit to the
// file, and a file from before revocations existed. (What the operations write, on every
// engine: store_engines_test.cpp.)
#include <gtest/gtest.h>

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
