// The store against real files: schema, operations, and SQLite's failure texts as
// callers see them.
#include "database/db.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace corvane::database {
namespace {

using namespace std::chrono;
using test_support::ScopedWorkingDir;
using testing::CreateUser;
using testing::CredentialFor;
using testing::ExecRaw;
using testing::FailureOf;
using testing::FileIsUnlocked;
using testing::OpenDB;
using testing::OpenRaw;
using testing::QueryInt;
using testing::QueryTexts;
using testing::TempDir;

// Drives the store on real files in temporary directories and checks it from two sides: through
// its own calls and, where the stored state matters, through a raw SQLite connection to the same
// file. Two helpers look at the file itself, one turning its schema into sorted text rows, the
// other reading the header counter that shows whether an opening wrote anything. The tests go from
// creating and reopening the schema through user and credential operations to constraint failures,
// locked files and closed stores. Error texts are compared whole, so a change of wording fails
// them.
std::vector<std::string> schemaRows(const std::string& path) {
  auto raw = OpenRaw(path);
  return QueryTexts(*raw,
                    "SELECT type || '|' || name || '|' || tbl_name || '|' || coalesce(sql, 'NULL') "
                    "FROM sqlite_master ORDER BY name");
}

// The file change counter of the database header (offset 24, big-endian), which every
// transaction that writes to the file raises by one.
std::uint32_t changeCounter(const std::string& path) {
  const std::string head = test_support::ReadFile(path);
  // The loop below reads bytes 24 to 27, so 28 must be there. An empty file has no header, and
  // throwing keeps that case apart from a counter of 0.
  if (head.size() < 28) throw std::runtime_error(path + ": no database header");
  std::uint32_t counter = 0;
  // Each step moves the value up one byte and adds the next: the bytes 0, 0, 1, 2 give 258. The
  // cast matters where char is signed, since a byte from 0x80 up would otherwise turn negative and
  // set the upper bits.
  for (int i = 24; i < 28; ++i) counter = counter << 8 | static_cast<unsigned char>(head[i]);
  return counter;
}

TEST(DB, NewCreatesTheSchemaAsWritten) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // SQLite keeps the text of a CREATE statement, so tabs and line breaks count here. The rows are
  // sorted by name, which mixes tables and indexes. Automatic indexes have no SQL and show NULL;
  // sqlite_sequence exists because of AUTOINCREMENT.
  const std::vector<std::string> want = {
      "table|credential_details|credential_details|CREATE TABLE credential_details (\n"
      "\tcredential_id BLOB PRIMARY KEY REFERENCES credentials(id) ON DELETE CASCADE,\n"
      "\tname TEXT,\n"
      "\tlast_used_at DATETIME\n"
      ")",
      "table|credentials|credentials|CREATE TABLE credentials (\n"
      "\t\t\tid BLOB PRIMARY KEY,\n"
      "\t\t\tuser_id INTEGER NOT NULL,\n"
      "\t\t\tpublic_key BLOB NOT NULL,\n"
      "\t\t\tattestation_type TEXT NOT NULL,\n"
      "\t\t\taaguid BLOB,\n"
      "\t\t\tsign_count INTEGER DEFAULT 0,\n"
      "\t\t\tclone_warning BOOLEAN DEFAULT FALSE,\n"
      "\t\t\tcreated_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
      "\t\t\tFOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE\n"
      "\t\t)",
      "table|enrolment_tokens|enrolment_tokens|CREATE TABLE enrolment_tokens (\n"
      "\tuser_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,\n"
      "\ttoken_hash BLOB NOT NULL UNIQUE,\n"
      "\texpires_at INTEGER NOT NULL,\n"
      "\tused_at INTEGER\n"
      ")",
      "index|idx_credentials_user_id|credentials|CREATE INDEX idx_credentials_user_id ON credentials(user_id)",
      "index|idx_users_email|users|CREATE INDEX idx_users_email ON users(email)",
      "table|session_revocations|session_revocations|CREATE TABLE session_revocations (\n"
      "\tuser_id INTEGER PRIMARY KEY,\n"
      "\tnot_before INTEGER NOT NULL\n"
      ")",
      "index|sqlite_autoindex_credential_details_1|credential_details|NULL",
      "index|sqlite_autoindex_credentials_1|credentials|NULL",
      "index|sqlite_autoindex_enrolment_tokens_1|enrolment_tokens|NULL",
      "index|sqlite_autoindex_user_groups_1|user_groups|NULL",
      "index|sqlite_autoindex_users_1|users|NULL",
      "table|sqlite_sequence|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)",
      "table|user_groups|user_groups|CREATE TABLE user_groups (\n"
      "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
      "\tname TEXT NOT NULL,\n"
      "\tPRIMARY KEY (user_id, name)\n"
      ")",
      "table|users|users|CREATE TABLE users (\n"
      "\t\t\tid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
      "\t\t\temail TEXT UNIQUE NOT NULL,\n"
      "\t\t\tdisplay_name TEXT NOT NULL,\n"
      "\t\t\tapproved BOOLEAN DEFAULT FALSE,\n"
      "\t\t\tcreated_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
      "\t\t)",
  };
  EXPECT_EQ(schemaRows(dir.File()), want);
}

TEST(DB, NewFileGetsItsSchemaInOneCommitAndARestartWritesNothing) {
  const TempDir reference_dir;
  // The returned store is dropped at the end of this statement, before the schema is read as the
  // reference for both cases.
  OpenDB(reference_dir.File());
  const std::vector<std::string> schema = schemaRows(reference_dir.File());
  const struct {
    const char* name;
    bool create_empty_file;
  } cases[] = {
      {"no file yet", false},
      {"an empty file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // Leaves a file of zero bytes, which SQLite takes as an empty database.
    if (c.create_empty_file) std::ofstream(dir.File()).close();
    OpenDB(dir.File());
    // A counter of 1 means that tables and indexes arrived in a single commit; separate commits
    // would have raised it further.
    EXPECT_EQ(changeCounter(dir.File()), 1u);
    EXPECT_EQ(schemaRows(dir.File()), schema);
    OpenDB(dir.File());
    // Still 1, so the second opening committed no write at all.
    EXPECT_EQ(changeCounter(dir.File()), 1u);
  }
}

// A reader on the new file keeps the commit from taking the write lock; the busy timeout
// runs out and the whole schema goes, not part of it.
TEST(DB, FailedFirstCommitLeavesNoSchemaBehind) {
  const TempDir dir;
  auto reader = OpenRaw(dir.File());
  ExecRaw(*reader, "BEGIN");
  // BEGIN alone takes no lock. This read takes the shared lock, and the open transaction holds it
  // until the COMMIT below.
  EXPECT_EQ(QueryInt(*reader, "SELECT count(*) FROM sqlite_master"), 0);
  const auto db = DB::New(dir.File());
  // Ends the read before the checks, so that the later count looks at the file afresh and the
  // opening at the end can commit.
  ExecRaw(*reader, "COMMIT");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().text(), "database is locked (5) (SQLITE_BUSY)");
  EXPECT_EQ(QueryInt(*reader, "SELECT count(*) FROM sqlite_master"), 0);
  EXPECT_TRUE(FileIsUnlocked(dir.File()));

  OpenDB(dir.File());
  // The first commit that succeeds is number 1, so the failed attempt left no trace in the header
  // either.
  EXPECT_EQ(changeCounter(dir.File()), 1u);
}

TEST(DB, RestartKeepsRowsAndChangesNothing) {
  const TempDir dir;
  std::vector<User> users;
  std::vector<Credential> credentials;
  std::vector<std::string> schema;
  std::vector<std::string> sequence;
  {
    auto db = OpenDB(dir.File());
    users.push_back(CreateUser(*db, "first@example.com", "First", true));
    users.push_back(CreateUser(*db, "second@example.com", "Second", false));
    // A third user is created and deleted so that the id counter (3) differs from the highest id
    // still present (2). A restart that derived the counter from the rows would be noticed.
    ASSERT_TRUE(db->DeleteUser(CreateUser(*db, "gone@example.com").ID).has_value());
    ASSERT_TRUE(db->SaveCredential(CredentialFor(users[0].ID, 1)).has_value());
    // Taken from the store and not from the helper, so that the comparison after the restart is
    // between two reads of the same row.
    credentials = db->GetCredentialsByUserID(users[0].ID).value();
    ASSERT_TRUE(db->Close().has_value());
    schema = schemaRows(dir.File());
    auto raw = OpenRaw(dir.File());
    sequence = QueryTexts(*raw, "SELECT name || '=' || seq FROM sqlite_sequence");
  }
  auto db = OpenDB(dir.File());
  EXPECT_EQ(schemaRows(dir.File()), schema);
  auto raw = OpenRaw(dir.File());
  EXPECT_EQ(QueryTexts(*raw, "SELECT name || '=' || seq FROM sqlite_sequence"), sequence);
  // Comparing before with after would also pass if both were wrong, so the value itself is pinned
  // here.
  EXPECT_EQ(sequence, std::vector<std::string>{"users=3"});

  for (const User& user : users) {
    SCOPED_TRACE(user.Email);
    EXPECT_EQ(db->GetUser(user.ID).value(), user);
  }
  EXPECT_EQ(db->ListUsers().value().size(), users.size());
  EXPECT_EQ(db->GetCredentialsByUserID(users[0].ID).value(), credentials);
}

TEST(DB, CreateReadsBackTheStoredUser) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const struct {
    const char* email;
    const char* name;
    bool approved;
  } cases[] = {
      {"admin@example.com", "Admin", true},
      {"new@example.com", "Jürgen Ötzi", false},
      {"quote'\"@example.com", "Robert'); DROP TABLE users;--", false},
  };
  std::int64_t want_id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    // CURRENT_TIMESTAMP, the column's default, has whole seconds. A user created at 9.7 s is
    // stored as 9, which lies before an unrounded start of 9.6; rounding the start down and the
    // end up keeps the bounds true.
    const auto before = floor<seconds>(system_clock::now());
    const auto user = db->CreateUserWithApproval(c.email, c.name, c.approved);
    const auto after = ceil<seconds>(system_clock::now());
    ASSERT_TRUE(user.has_value()) << user.error().text();
    // Ids in a new file start at 1 and rise by one per user.
    EXPECT_EQ(user->ID, want_id++);
    EXPECT_EQ(user->Email, c.email);
    EXPECT_EQ(user->DisplayName, c.name);
    EXPECT_EQ(user->Approved, c.approved);
    EXPECT_GE(user->CreatedAt, before);
    EXPECT_LE(user->CreatedAt, after);
    EXPECT_EQ(db->GetUser(user->ID).value(), *user);
    EXPECT_EQ(db->GetUserByEmail(c.email).value(), *user);
  }
  // The table must have survived the name that contains SQL, with one row per case.
  EXPECT_EQ(db->ListUsers().value().size(), std::size(cases));
}

TEST(DB, EmptyTextsAreStoredLikeAnyOther) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // A default string_view has a null data pointer. SQLite binds a null text pointer as NULL, which
  // the NOT NULL columns would refuse, so the store has to pass an empty text instead.
  const auto user = db->CreateUserWithApproval(std::string_view{}, std::string_view{}, false);
  ASSERT_TRUE(user.has_value()) << user.error().text();
  EXPECT_EQ(user->Email, "");
  EXPECT_EQ(user->DisplayName, "");
  EXPECT_EQ(db->GetUserByEmail("").value(), *user);
}

TEST(DB, DuplicateEmailFailsWithSQLiteText) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User first = CreateUser(*db, "dup@example.com", "First");
  const auto second = db->CreateUserWithApproval("dup@example.com", "Second", true);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(),
            "constraint failed: UNIQUE constraint failed: users.email (2067)");
  // The whole user is compared, so the failed call may not have changed the name or the approval
  // of the first one either.
  EXPECT_EQ(db->ListUsers().value(), std::vector<User>{first});
  // The failed insert left its connection usable.
  EXPECT_EQ(CreateUser(*db, "other@example.com").ID, first.ID + 1);
}

TEST(DB, EmailsAreComparedByteForByte) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // These differ only in letter case or in a space at one end. Each insert must succeed, so the
  // unique constraint may fold neither.
  const char* const emails[] = {"a@example.com", "A@example.com", "a@EXAMPLE.com", " a@example.com",
                                "a@example.com "};
  std::vector<User> users;
  for (const char* email : emails) {
    SCOPED_TRACE(email);
    users.push_back(CreateUser(*db, email));
  }
  for (const User& user : users) {
    SCOPED_TRACE(user.Email);
    EXPECT_EQ(db->GetUserByEmail(user.Email).value(), user);
  }
  // No row has this spelling. A lookup that ignored case would find three of the rows above.
  const auto missing = db->GetUserByEmail("A@EXAMPLE.COM");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(missing.error().text(), "user not found");
}

TEST(DB, SingleRowReadsReportNotFound) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  CreateUser(*db, "someone@example.com");
  // The one user here has id 1, so 2 is the first unused id. The extremes show that the full
  // 64-bit range is passed on without an error of its own.
  const std::int64_t ids[] = {0, -1, 2, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t id : ids) {
    SCOPED_TRACE(id);
    const auto user = db->GetUser(id);
    ASSERT_FALSE(user.has_value());
    EXPECT_EQ(user.error().kind, ErrorKind::kNotFound);
    EXPECT_EQ(user.error().text(), "user not found");
  }
}

TEST(DB, ApproveSetsTheFlagAndMissingIDsChangeNothing) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "waiting@example.com");
  // The negated id and the next one sit close to the real user, so a lost sign or an off-by-one
  // would hit that row.
  const std::int64_t missing[] = {0,
                                  -1,
                                  -user.ID,
                                  user.ID + 1,
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t id : missing) {
    SCOPED_TRACE(id);
    // An id that matches no row is a success for both calls; callers cannot learn from the result
    // whether anything changed.
    EXPECT_TRUE(db->ApproveUser(id).has_value());
    EXPECT_TRUE(db->DeleteUser(id).has_value());
    EXPECT_EQ(db->ListUsers().value(), std::vector<User>{user});
  }
  ASSERT_TRUE(db->ApproveUser(user.ID).has_value());
  User approved = user;
  approved.Approved = true;
  EXPECT_EQ(db->GetUser(user.ID).value(), approved);
  // Approving twice is allowed and leaves the user as it was.
  ASSERT_TRUE(db->ApproveUser(user.ID).has_value());
  EXPECT_EQ(db->GetUser(user.ID).value(), approved);
}

TEST(DB, IDsAreNeverHandedOutTwice) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  EXPECT_EQ(CreateUser(*db, "1@example.com").ID, 1);
  EXPECT_EQ(CreateUser(*db, "2@example.com").ID, 2);
  const User third = CreateUser(*db, "3@example.com");
  EXPECT_EQ(third.ID, 3);
  // The newest row goes. Without AUTOINCREMENT SQLite would continue from the highest id present
  // and hand out 3 again.
  ASSERT_TRUE(db->DeleteUser(third.ID).has_value());
  EXPECT_EQ(CreateUser(*db, "3@example.com").ID, 4);
  const std::vector<User> all = db->ListUsers().value();
  // Even an empty table does not reset the numbering: ids 1, 2 and 4 are deleted here and the next
  // one is 5.
  for (const User& user : all) ASSERT_TRUE(db->DeleteUser(user.ID).has_value());
  EXPECT_EQ(CreateUser(*db, "again@example.com").ID, 5);
}

TEST(DB, ListUsersIsNewestFirst) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  EXPECT_TRUE(db->ListUsers().value().empty());
  auto raw = OpenRaw(dir.File());
  // Written directly because the order depends on created_at, and users made through the store
  // within one second could tie. The insertion order is mid, old, new, so sorting by id in either
  // direction would not give the expected list.
  ExecRaw(*raw,
          "INSERT INTO users (email, display_name, approved, created_at) VALUES "
          "('mid@x', 'M', 0, '2024-05-17 08:03:09'), ('old@x', 'O', 1, '2023-01-01 00:00:00'), "
          "('new@x', 'N', 0, '2025-12-31 23:59:59')");
  std::vector<std::string> order;
  // The list gets a name because a range-for directly over value() of a temporary result could
  // outlive that result.
  const std::vector<User> listed = db->ListUsers().value();
  for (const User& user : listed) order.push_back(user.Email);
  EXPECT_EQ(order, (std::vector<std::string>{"new@x", "mid@x", "old@x"}));
}

TEST(DB, DeletingAUserDeletesItsCredentials) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User doomed = CreateUser(*db, "doomed@example.com");
  const User kept = CreateUser(*db, "kept@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(doomed.ID, 1)).has_value());
  ASSERT_TRUE(db->SaveCredential(CredentialFor(doomed.ID, 2)).has_value());
  // A second user with a credential shows that the deletion reaches only the rows of the deleted
  // one.
  ASSERT_TRUE(db->SaveCredential(CredentialFor(kept.ID, 3)).has_value());
  ASSERT_EQ(db->GetCredentialsByUserID(doomed.ID).value().size(), 2u);

  ASSERT_TRUE(db->DeleteUser(doomed.ID).has_value());
  EXPECT_TRUE(db->GetCredentialsByUserID(doomed.ID).value().empty());
  const auto remaining = db->GetCredentialsByUserID(kept.ID).value();
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining[0].ID, CredentialFor(kept.ID, 3).ID);
  auto raw = OpenRaw(dir.File());
  // Counts the table itself, apart from the store's own queries, so an orphaned row would show.
  EXPECT_EQ(QueryInt(*raw, "SELECT count(*) FROM credentials"), 1);
}

TEST(DB, SaveCredentialReportsConstraintFailures) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "owner@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(user.ID, 1)).has_value());
  // An empty id is a valid key, but only once. SQLite allows repeated NULLs in such a primary key,
  // so if the empty id were stored as NULL, the second save in the table below would succeed.
  Credential empty_id = CredentialFor(user.ID, 2);
  empty_id.ID.clear();
  ASSERT_TRUE(db->SaveCredential(empty_id).has_value());

  // The number in brackets is SQLite's extended result code. A repeated primary key is worded as a
  // UNIQUE failure too, but carries 1555 where a plain unique column such as users.email gives
  // 2067.
  const struct {
    const char* name;
    Credential credential;
    const char* want;
  } cases[] = {
      {"same id", CredentialFor(user.ID, 1),
       "constraint failed: UNIQUE constraint failed: credentials.id (1555)"},
      {"same empty id", empty_id,
       "constraint failed: UNIQUE constraint failed: credentials.id (1555)"},
      {"unknown user", CredentialFor(user.ID + 1, 3),
       "constraint failed: FOREIGN KEY constraint failed (787)"},
      {"negative user", CredentialFor(-1, 4),
       "constraint failed: FOREIGN KEY constraint failed (787)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto saved = db->SaveCredential(c.credential);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text(), c.want);
  }
  // The two credentials saved before the loop are still the only ones.
  EXPECT_EQ(db->GetCredentialsByUserID(user.ID).value().size(), 2u);
}

TEST(DB, ForeignTablesAreLeftAloneAndFailAtFirstUse) {
  // The existing tables lack a column that an operation needs, yet have the one that an index is
  // built on (email or user_id). That is why opening succeeds here and the failure waits for the
  // first use.
  const struct {
    const char* name;
    const char* existing;
    const char* table;
    // The operations return different result types; FailureOf reduces them to an optional error,
    // so one table can hold them.
    std::function<std::optional<Error>(const DB&)> use;
    const char* want;
  } cases[] = {
      {"users without display_name",
       "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT, nickname TEXT)", "users",
       [](const DB& db) { return FailureOf(db.GetUserByEmail("x@example.com")); },
       "SQL logic error: no such column: display_name (1)"},
      {"insert into users without display_name",
       "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT, nickname TEXT)", "users",
       [](const DB& db) {
         return FailureOf(db.CreateUserWithApproval("x@example.com", "X", false));
       },
       "SQL logic error: table users has no column named display_name (1)"},
      {"credentials without public_key",
       "CREATE TABLE credentials (id BLOB PRIMARY KEY, user_id INTEGER, key BLOB)", "credentials",
       [](const DB& db) { return FailureOf(db.GetCredentialsByUserID(1)); },
       "SQL logic error: no such column: public_key (1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // The raw connection is a temporary that ends with this statement, before the store opens the
    // file.
    ExecRaw(*OpenRaw(dir.File()), c.existing);
    const auto db = OpenDB(dir.File());
    auto raw = OpenRaw(dir.File());
    // The stored SQL must be the original text, so opening has neither altered nor replaced the
    // table.
    EXPECT_EQ(QueryTexts(*raw, std::string("SELECT sql FROM sqlite_master WHERE name = '") +
                                   c.table + "'"),
              std::vector<std::string>{c.existing});
    const auto failure = c.use(*db);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text(), c.want);
  }
}

TEST(DB, NewStopsAtTheFirstFailingSchemaStatement) {
  const TempDir dir;
  // This table has no email column. Opening accepts the table itself and fails when it comes to
  // the index on email.
  ExecRaw(*OpenRaw(dir.File()), "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT)");
  const auto db = DB::New(dir.File());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().text(), "SQL logic error: no such column: email (1)");
  auto raw = OpenRaw(dir.File());
  // The credentials table had already been created and stays, while the tables that follow in the
  // schema are absent. On a file that already holds a table, a failed opening can thus leave part
  // of the schema behind.
  EXPECT_EQ(QueryTexts(*raw, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"credentials", "users"}));
  // Automatic indexes have no SQL and are left out; the one behind the BLOB primary key of
  // credentials would otherwise be counted.
  EXPECT_EQ(
      QueryInt(*raw, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
      0);
}

TEST(DB, NewFailsWhereNoFileCanBeOpened) {
  const TempDir dir;
  // The paths are a file in a directory that does not exist, a directory itself, and nothing.
  // SQLite on its own takes an empty name as a temporary database, so that case fails with a text
  // of the store's own.
  const struct {
    std::string path;
    const char* want;
  } cases[] = {
      {(dir.path() / "missing" / "corvane.db").string(), "unable to open database file (14)"},
      {dir.path().string(), "unable to open database file (14)"},
      {"", "database path is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto db = DB::New(c.path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().text(), c.want);
  }
}

TEST(DB, PathsAreOrdinaryFileNames) {
  const TempDir dir;
  // The names below are relative, so the working directory has to be the temporary one for their
  // files to land there.
  const ScopedWorkingDir cwd(dir.path());
  // To SQLite these can mean a URI, a database in memory and URI parameters. The store must take
  // them literally.
  const char* const names[] = {"file:corvane.db?mode=memory", ":memory:", "what?cache=shared#x"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    {
      // The inner block drops this store before the name is opened again. A database in memory
      // would vanish with it, and the second opening would then find no user.
      const auto db = OpenDB(name);
      CreateUser(*db, "persisted@example.com");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / name));
    const auto db = OpenDB(name);
    EXPECT_EQ(db->ListUsers().value().size(), 1u);
  }
}

TEST(DB, UserWithCredentialIsWrittenWhole) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // The credential comes with user id 0, which belongs to nobody, since the id of the new user is
  // not known before the insert.
  const auto created =
      db->CreateUserWithCredential("new@example.com", "New", true, CredentialFor(0, 1));
  ASSERT_TRUE(created.has_value()) << created.error().error.text();
  EXPECT_EQ(created->Email, "new@example.com");
  EXPECT_EQ(created->DisplayName, "New");
  EXPECT_TRUE(created->Approved);
  const auto credentials = db->GetCredentialsByUserID(created->ID).value();
  ASSERT_EQ(credentials.size(), 1u);
  EXPECT_EQ(credentials[0].ID, CredentialFor(0, 1).ID);
  // The store has replaced the 0 with the id it had just assigned.
  EXPECT_EQ(credentials[0].UserID, created->ID);
}

// Whatever fails, nothing of the attempt stays behind and the next attempt can succeed.
TEST(DB, UserWithCredentialLeavesNothingWhenAWriteFails) {
  using Step = DB::EnrolmentFailure::Step;
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // This user holds both the address and the credential id that the cases collide with.
  const User owner = CreateUser(*db, "owner@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(owner.ID, 1)).has_value());
  // The first case fails at the user insert. The second gets past it and fails at the credential,
  // so the user already inserted has to be taken back for the count to stay at 1.
  const struct {
    const char* name;
    const char* email;
    Credential credential;
    Step step;
    const char* want;
  } cases[] = {
      {"address taken", "owner@example.com", CredentialFor(0, 2), Step::kUser,
       "constraint failed: UNIQUE constraint failed: users.email (2067)"},
      {"credential taken", "thief@example.com", CredentialFor(0, 1), Step::kCredential,
       "constraint failed: UNIQUE constraint failed: credentials.id (1555)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto created = db->CreateUserWithCredential(c.email, "X", false, c.credential);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().step, c.step);
    EXPECT_EQ(created.error().error.text(), c.want);
    // A separate connection sees committed rows only, so the counts are what other users of the
    // file would find.
    auto raw = OpenRaw(dir.File());
    EXPECT_EQ(QueryInt(*raw, "SELECT count(*) FROM users"), 1);
    EXPECT_EQ(QueryInt(*raw, "SELECT count(*) FROM credentials"), 1);
  }
  // An abandoned transaction would still hold its lock here.
  EXPECT_TRUE(FileIsUnlocked(dir.File()));
  // The address from the second failed case must be free again; a new credential id avoids the
  // collision.
  EXPECT_TRUE(db->CreateUserWithCredential("thief@example.com", "X", false, CredentialFor(0, 3))
                  .has_value());
}

TEST(DB, UserWithCredentialOnALockedFileWritesNothing) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  auto holder = OpenRaw(dir.File());
  // An exclusive lock keeps the store from starting its write at all until the ROLLBACK below.
  ExecRaw(*holder, "BEGIN EXCLUSIVE");
  const auto created =
      db->CreateUserWithCredential("locked@example.com", "L", false, CredentialFor(0, 1));
  ExecRaw(*holder, "ROLLBACK");
  ASSERT_FALSE(created.has_value());
  // Failing to get the lock is reported under the user step, the first of the two writes.
  EXPECT_EQ(created.error().step, DB::EnrolmentFailure::Step::kUser);
  EXPECT_EQ(created.error().error.text(), "database is locked (5) (SQLITE_BUSY)");
  EXPECT_EQ(QueryInt(*holder, "SELECT count(*) FROM users"), 0);
}

TEST(DB, WriteOnALockedFileFailsWithTheBusyText) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "locked@example.com");
  auto holder = OpenRaw(dir.File());
  ExecRaw(*holder, "BEGIN EXCLUSIVE");
  const auto approved = db->ApproveUser(user.ID);
  // Released before the assertions, so the file is free when the same call is repeated at the end.
  ExecRaw(*holder, "ROLLBACK");
  ASSERT_FALSE(approved.has_value());
  EXPECT_EQ(approved.error().text(), "database is locked (5) (SQLITE_BUSY)");
  // The busy failure is not lasting: the same store succeeds once the lock is gone.
  EXPECT_TRUE(db->ApproveUser(user.ID).has_value());
}

TEST(DB, OperationsAfterCloseFail) {
  const TempDir dir;
  auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "closing@example.com");
  ASSERT_TRUE(db->Close().has_value());
  // Reads and writes must both fail with an ordinary error value after the close, even though the
  // user exists in the file.
  const auto read = FailureOf(db->GetUser(user.ID));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text(), "database is closed");
  const auto write = FailureOf(db->ApproveUser(user.ID));
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->text(), "database is closed");
  // Closing again is a success, so a caller need not track whether it has closed already.
  EXPECT_TRUE(db->Close().has_value());
}

}  // namespace
}  // namespace corvane::database
