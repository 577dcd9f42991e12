// The SQLite store's value conversions against real files: what a stored value outside its
// range does, an absent AAGUID in each of its stored forms, and the user's JSON form. (Values
// read back as written and times in UTC, on every engine: store_engines_test.cpp.)
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "database/db.h"
#include "json/writer.h"
#include "test_support.h"

namespace corvane::database {
namespace {

using namespace std::chrono;
using testing::CreateUser;
using testing::CredentialFor;
using testing::ExecRaw;
using testing::FailureOf;
using testing::FileIsUnlocked;
using testing::OpenDB;
using testing::OpenRaw;
using testing::TempDir;

// Each of the three forms (SQL NULL, a zero-length blob, an empty text) is written over the same
// credential and read back through the store. The record has one way to say "no AAGUID", so a
// caller never sees which form the row held.
TEST(DBValues, AbsentAAGUIDReadsAsEmpty) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "aaguid@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(user.ID, 1)).has_value());
  // A second, raw connection is needed because the point is to store forms the store's own write
  // path need not produce.
  auto raw = OpenRaw(dir.File());
  const char* const stored[] = {"NULL", "X''", "''"};
  for (const char* value : stored) {
    SCOPED_TRACE(value);
    // The UPDATE has no WHERE because the user's one credential is the table's only row. The
    // literal is pasted into the SQL, not bound, so that NULL, X'' and '' keep their distinct
    // storage types.
    ExecRaw(*raw, std::string("UPDATE credentials SET aaguid = ") + value);
    const auto credentials = db->GetCredentialsByUserID(user.ID);
    ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
    ASSERT_EQ(credentials->size(), 1u);
    EXPECT_TRUE(credentials->front().AAGUID.empty());
  }
}

// A value written behind the store's back that has no faithful form in the record fails
// the read, and the failed read leaves no result set (and so no lock) behind.
TEST(DBValues, StoredValuesOutsideTheirRangeFailTheRead) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "victim@example.com");
  // The bystander's row stays intact throughout. A listing must therefore fail as a whole when
  // just one of its two rows is bad, instead of returning the good one.
  CreateUser(*db, "bystander@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(user.ID, 1)).has_value());
  auto raw = OpenRaw(dir.File());

  // Names the store method that has to meet the corrupt value. The same bad column is tried
  // through several of them, such as approved by id, by address and in a listing, so a check
  // missing from one path shows up.
  enum class Read { kGetUser, kGetUserByEmail, kListUsers, kCredentials };
  // The sign count cases sit right at the edges: 4294967296 is one past the largest 32-bit
  // unsigned value and would wrap to 0 if simply narrowed, and -1 would become 4294967295. Each
  // want is the full error text, column name included. A repair may omit WHERE, since resetting
  // the whole table also restores the victim's row.
  const struct {
    const char* name;
    const char* corrupt;
    const char* repair;
    Read read;
    const char* want;
  } cases[] = {
      {"sign count above range", "UPDATE credentials SET sign_count = 4294967296",
       "UPDATE credentials SET sign_count = 7", Read::kCredentials,
       "column sign_count: value 4294967296 is outside 0..4294967295"},
      {"negative sign count", "UPDATE credentials SET sign_count = -1",
       "UPDATE credentials SET sign_count = 7", Read::kCredentials,
       "column sign_count: value -1 is outside 0..4294967295"},
      {"sign count NULL", "UPDATE credentials SET sign_count = NULL",
       "UPDATE credentials SET sign_count = 7", Read::kCredentials,
       "column sign_count: expected an integer, found NULL"},
      {"clone warning 2", "UPDATE credentials SET clone_warning = 2",
       "UPDATE credentials SET clone_warning = 0", Read::kCredentials,
       "column clone_warning: boolean value 2 is not 0 or 1"},
      {"credential date unreadable", "UPDATE credentials SET created_at = 'yesterday'",
       "UPDATE credentials SET created_at = CURRENT_TIMESTAMP", Read::kCredentials,
       "column created_at: cannot read \"yesterday\" as a date and time"},
      {"approved 2 by id", "UPDATE users SET approved = 2 WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kGetUser,
       "column approved: boolean value 2 is not 0 or 1"},
      {"approved -1 by email", "UPDATE users SET approved = -1 WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kGetUserByEmail,
       "column approved: boolean value -1 is not 0 or 1"},
      {"approved as text", "UPDATE users SET approved = 'yes' WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kGetUser,
       "column approved: expected an integer, found TEXT"},
      {"approved 2 in a listing",
       "UPDATE users SET approved = 2 WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kListUsers,
       "column approved: boolean value 2 is not 0 or 1"},
      {"user date unreadable in a listing",
       "UPDATE users SET created_at = '17/05/2024' WHERE email = 'victim@example.com'",
       "UPDATE users SET created_at = CURRENT_TIMESTAMP", Read::kListUsers,
       "column created_at: cannot read \"17/05/2024\" as a date and time"},
      {"user date as a number",
       "UPDATE users SET created_at = 1715933000 WHERE email = 'victim@example.com'",
       "UPDATE users SET created_at = CURRENT_TIMESTAMP", Read::kGetUser,
       "column created_at: expected a date and time as text, found INTEGER"},
      {"user date NULL", "UPDATE users SET created_at = NULL WHERE email = 'victim@example.com'",
       "UPDATE users SET created_at = CURRENT_TIMESTAMP", Read::kGetUser,
       "column created_at: expected a date and time as text, found NULL"},
  };
  // All cases share one file, so the order within a case matters: corrupt, read, check the lock,
  // repair. A case that skipped its repair would make the next one fail on the wrong column.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecRaw(*raw, c.corrupt);
    // The four reads return different types, so FailureOf reduces each to an optional error that
    // the checks below can treat alike.
    std::optional<Error> failure;
    switch (c.read) {
      case Read::kGetUser: failure = FailureOf(db->GetUser(user.ID)); break;
      case Read::kGetUserByEmail: failure = FailureOf(db->GetUserByEmail(user.Email)); break;
      case Read::kListUsers: failure = FailureOf(db->ListUsers()); break;
      case Read::kCredentials: failure = FailureOf(db->GetCredentialsByUserID(user.ID)); break;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text(), c.want);
    // The store is still open here, so the lock can only have gone because the failed read gave up
    // its statement. A lock left behind would also stand in the way of the repair's write.
    EXPECT_TRUE(FileIsUnlocked(dir.File()));

    // After the repair the same store must read everything again: the user, both users in the
    // listing and the one credential. This shows that a failed read does no lasting harm to the
    // store and that the next case starts from good data.
    ExecRaw(*raw, c.repair);
    EXPECT_TRUE(db->GetUser(user.ID).has_value());
    EXPECT_EQ(db->ListUsers().value().size(), 2u);
    EXPECT_EQ(db->GetCredentialsByUserID(user.ID).value().size(), 1u);
  }
}

TEST(DBValues, UserJSONHasItsFiveMembersInOrder) {
  const struct {
    User user;
    const char* want;
  } cases[] = {
      {User{1, "a@example.com", "A", false, sys_days{2024y / May / 17} + 8h + 3min + 9s},
       R"({"id":1,"email":"a@example.com","display_name":"A","approved":false,"created_at":"2024-05-17T08:03:09Z"})"},
      {User{9007199254740993, "<b>@x", "", true, sys_seconds{}},
       R"({"id":9007199254740993,"email":"\u003cb\u003e@x","display_name":"","approved":true,)"
       R"("created_at":"1970-01-01T00:00:00Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.Email);
    // Comparing the whole text, not parsed members, is what pins the order, the spacing and the
    // absence of further members.
    EXPECT_EQ(json::Marshal(ToJSON(c.user)).value(), c.want);
  }
}

}  // namespace
}  // namespace corvane::database
