// The SQLite store against real files: schema, opening, locks, closing, and SQLite's failure
// texts as callers see them. (The operations on every engine: store_engines_test.cpp.)
#include "database/db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace corvane::database {
namespace {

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

// Indexes that SQLite makes itself have a NULL sql column, and joining NULL with || would turn the
// whole row into NULL, hence the coalesce. Sorting by name makes the result independent of the
// order in which the objects were created.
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
  // The counter takes up bytes 24 to 27, so 28 bytes are the least that will do. An empty file,
  // which SQLite accepts as an empty database, throws here and does not count as 0.
  if (head.size() < 28) throw std::runtime_error(path + ": no database header");
  std::uint32_t counter = 0;
  // The cast keeps bytes from 0x80 upwards from being sign-extended where char is signed, which
  // would set all the higher bits. The shift binds tighter than the or: bytes 00 00 01 02 give 1
  // << 8 | 2 = 258.
  for (int i = 24; i < 28; ++i) counter = counter << 8 | static_cast<unsigned char>(head[i]);
  return counter;
}

// SQLite keeps the text of a CREATE statement nearly verbatim, including the tabs and line breaks
// inside the parentheses. A change of layout alone in the schema source therefore fails this test,
// although the tables would behave the same.
TEST(DB, NewCreatesTheSchemaAsWritten) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // Entries stand in byte order of their names, as schemaRows sorts them. A new UNIQUE or
  // non-integer PRIMARY KEY also brings a sqlite_autoindex row with NULL: oidc_signing_keys has
  // two, for kid and alg, while session_revocations has none because its INTEGER PRIMARY KEY is
  // the rowid itself. The sqlite_sequence table comes from AUTOINCREMENT in users.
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
      "index|idx_oidc_authorization_codes_expires_at|oidc_authorization_codes|CREATE INDEX idx_oidc_authorization_codes_expires_at ON oidc_authorization_codes(expires_at)",
      "index|idx_oidc_authorization_codes_user_id|oidc_authorization_codes|CREATE INDEX idx_oidc_authorization_codes_user_id ON oidc_authorization_codes(user_id)",
      "index|idx_oidc_tokens_code_hash|oidc_tokens|CREATE INDEX idx_oidc_tokens_code_hash ON oidc_tokens(code_hash)",
      "index|idx_oidc_tokens_family|oidc_tokens|CREATE INDEX idx_oidc_tokens_family ON oidc_tokens(family)",
      "index|idx_oidc_tokens_user_id|oidc_tokens|CREATE INDEX idx_oidc_tokens_user_id ON oidc_tokens(user_id)",
      "index|idx_spent_challenges_expires_at|spent_challenges|CREATE INDEX idx_spent_challenges_expires_at ON spent_challenges(expires_at)",
      "index|idx_users_email|users|CREATE INDEX idx_users_email ON users(email)",
      "table|oidc_authorization_codes|oidc_authorization_codes|CREATE TABLE oidc_authorization_codes (\n"
      "\tcode_hash BLOB PRIMARY KEY,\n"
      "\tclient_id TEXT NOT NULL,\n"
      "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
      "\tredirect_uri TEXT NOT NULL,\n"
      "\tscope TEXT NOT NULL,\n"
      "\tnonce TEXT,\n"
      "\tcode_challenge TEXT,\n"
      "\tauth_time INTEGER NOT NULL,\n"
      "\tamr TEXT NOT NULL,\n"
      "\tsid TEXT NOT NULL,\n"
      "\texpires_at INTEGER NOT NULL,\n"
      "\tused_at INTEGER\n"
      ")",
      "table|oidc_consents|oidc_consents|CREATE TABLE oidc_consents (\n"
      "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
      "\tclient_id TEXT NOT NULL,\n"
      "\tscope TEXT NOT NULL,\n"
      "\tgranted_at INTEGER NOT NULL,\n"
      "\tPRIMARY KEY (user_id, client_id)\n"
      ")",
      "table|oidc_signing_keys|oidc_signing_keys|CREATE TABLE oidc_signing_keys (\n"
      "\tkid TEXT PRIMARY KEY,\n"
      "\talg TEXT NOT NULL UNIQUE,\n"
      "\tprivate_pem TEXT NOT NULL,\n"
      "\tcreated_at INTEGER NOT NULL\n"
      ")",
      "table|oidc_tokens|oidc_tokens|CREATE TABLE oidc_tokens (\n"
      "\ttoken_hash BLOB PRIMARY KEY,\n"
      "\tkind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')),\n"
      "\tclient_id TEXT NOT NULL,\n"
      "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
      "\tfamily BLOB NOT NULL,\n"
      "\tcode_hash BLOB,\n"
      "\tscope TEXT NOT NULL,\n"
      "\tauth_time INTEGER NOT NULL,\n"
      "\tamr TEXT NOT NULL,\n"
      "\tsid TEXT NOT NULL,\n"
      "\tissued_at INTEGER NOT NULL,\n"
      "\texpires_at INTEGER NOT NULL,\n"
      "\tfamily_expires_at INTEGER,\n"
      "\trevoked_at INTEGER,\n"
      "\trotated_at INTEGER\n"
      ")",
      "table|session_revocations|session_revocations|CREATE TABLE session_revocations (\n"
      "\tuser_id INTEGER PRIMARY KEY,\n"
      "\tnot_before INTEGER NOT NULL\n"
      ")",
      "table|spent_challenges|spent_challenges|CREATE TABLE spent_challenges (\n"
      "\tchallenge_hash BLOB PRIMARY KEY,\n"
      "\texpires_at INTEGER NOT NULL\n"
      ")",
      "index|sqlite_autoindex_credential_details_1|credential_details|NULL",
      "index|sqlite_autoindex_credentials_1|credentials|NULL",
      "index|sqlite_autoindex_enrolment_tokens_1|enrolment_tokens|NULL",
      "index|sqlite_autoindex_oidc_authorization_codes_1|oidc_authorization_codes|NULL",
      "index|sqlite_autoindex_oidc_consents_1|oidc_consents|NULL",
      "index|sqlite_autoindex_oidc_signing_keys_1|oidc_signing_keys|NULL",
      "index|sqlite_autoindex_oidc_signing_keys_2|oidc_signing_keys|NULL",
      "index|sqlite_autoindex_oidc_tokens_1|oidc_tokens|NULL",
      "index|sqlite_autoindex_spent_challenges_1|spent_challenges|NULL",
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
  // The result is not kept, so the store is gone by the end of the statement and the file is read
  // afterwards. The same holds for the two bare calls in the loop.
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
    // This leaves a file of zero bytes, which SQLite treats as a database without content, so it
    // has to go the same way as a missing file.
    if (c.create_empty_file) std::ofstream(dir.File()).close();
    OpenDB(dir.File());
    // A commit for each schema statement would raise the counter once per statement; 1 means that
    // everything went in together.
    EXPECT_EQ(changeCounter(dir.File()), 1u);
    EXPECT_EQ(schemaRows(dir.File()), schema);
    OpenDB(dir.File());
    // Still 1 after the second opening, so finding the schema in place caused no write, not even
    // one that left the same content.
    EXPECT_EQ(changeCounter(dir.File()), 1u);
  }
}

// A reader on the new file keeps the commit from taking the write lock; the busy timeout
// runs out and the whole schema goes, not part of it.
TEST(DB, FailedFirstCommitLeavesNoSchemaBehind) {
  const TempDir dir;
  auto reader = OpenRaw(dir.File());
  ExecRaw(*reader, "BEGIN");
  // A plain BEGIN takes no lock yet. It is this first read that takes the shared lock and holds it
  // until COMMIT, so without the query the reader would not stand in the way of the commit below.
  EXPECT_EQ(QueryInt(*reader, "SELECT count(*) FROM sqlite_master"), 0);
  const auto db = DB::New(dir.File());
  // The reader has to let go before the checks: its own lock would otherwise spoil FileIsUnlocked,
  // and the next query should see the file afresh and not within the old transaction.
  ExecRaw(*reader, "COMMIT");
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().text(), "database is locked (5) (SQLITE_BUSY)");
  EXPECT_EQ(QueryInt(*reader, "SELECT count(*) FROM sqlite_master"), 0);
  EXPECT_TRUE(FileIsUnlocked(dir.File()));

  OpenDB(dir.File());
  // The counter stands at 1 after the successful retry, so the failed attempt added nothing to it.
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
    // The third user is made and deleted so that the sequence (3) differs from the highest id
    // still present (2). Only then can the test tell a kept sequence from one worked out anew from
    // the rows.
    ASSERT_TRUE(db->DeleteUser(CreateUser(*db, "gone@example.com").ID).has_value());
    ASSERT_TRUE(db->SaveCredential(CredentialFor(users[0].ID, 1)).has_value());
    credentials = db->GetCredentialsByUserID(users[0].ID).value();
    // Closing explicitly lets the test check that it succeeds, and the schema and sequence are
    // then taken from the file as the store left it. The raw connection ends with this block,
    // before the store is opened again.
    ASSERT_TRUE(db->Close().has_value());
    schema = schemaRows(dir.File());
    auto raw = OpenRaw(dir.File());
    sequence = QueryTexts(*raw, "SELECT name || '=' || seq FROM sqlite_sequence");
  }
  auto db = OpenDB(dir.File());
  EXPECT_EQ(schemaRows(dir.File()), schema);
  auto raw = OpenRaw(dir.File());
  EXPECT_EQ(QueryTexts(*raw, "SELECT name || '=' || seq FROM sqlite_sequence"), sequence);
  // The literal guards against two empty lists comparing equal above. There is one entry because
  // users is the only table declared with AUTOINCREMENT.
  EXPECT_EQ(sequence, std::vector<std::string>{"users=3"});

  for (const User& user : users) {
    SCOPED_TRACE(user.Email);
    EXPECT_EQ(db->GetUser(user.ID).value(), user);
  }
  // The loop above finds only the users it looks for; the count shows that no others turned up,
  // such as the deleted one.
  EXPECT_EQ(db->ListUsers().value().size(), users.size());
  EXPECT_EQ(db->GetCredentialsByUserID(users[0].ID).value(), credentials);
}

TEST(DB, DuplicateEmailFailsWithSQLiteText) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  // The refused insert below uses up no id, so the user created after it gets the number directly
  // after this one.
  const User first = CreateUser(*db, "dup@example.com", "First");
  const auto second = db->CreateUserWithApproval("dup@example.com", "Second", true);
  ASSERT_FALSE(second.has_value());
  // 2067 is SQLite's extended result code for a UNIQUE violation, more precise than the general
  // constraint code 19. Callers that compare the text depend on the number as well.
  EXPECT_EQ(second.error().text(),
            "constraint failed: UNIQUE constraint failed: users.email (2067)");
  EXPECT_EQ(db->ListUsers().value(), std::vector<User>{first});
  // The failed insert left its connection usable.
  EXPECT_EQ(CreateUser(*db, "other@example.com").ID, first.ID + 1);
}

// An existing table of the same name is kept even if its columns differ, and opening still
// succeeds. The error surfaces only when a statement names a missing column. The tables here do
// have email or user_id, the columns that the schema's indexes need; without them opening itself
// fails, as in NewStopsAtTheFirstFailingSchemaStatement.
TEST(DB, ForeignTablesAreLeftAloneAndFailAtFirstUse) {
  const struct {
    const char* name;
    const char* existing;
    const char* table;
    // The operations return different result types. FailureOf reduces each to an optional error,
    // so that one signature fits every row.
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
    // The raw connection is a temporary that lives until the end of this statement, so it is
    // closed before the store opens the file.
    ExecRaw(*OpenRaw(dir.File()), c.existing);
    const auto db = OpenDB(dir.File());
    auto raw = OpenRaw(dir.File());
    // Comparing the stored CREATE text shows that the table was neither replaced nor altered by
    // the opening.
    EXPECT_EQ(QueryTexts(*raw, std::string("SELECT sql FROM sqlite_master WHERE name = '") +
                                   c.table + "'"),
              std::vector<std::string>{c.existing});
    const auto failure = c.use(*db);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text(), c.want);
  }
}

// The users table lacks email, so the index on that column cannot be made. Here the credentials
// table created before the failure stays in the file, unlike the new file in
// FailedFirstCommitLeavesNoSchemaBehind, where nothing remains. Tables that would have come later
// are absent, which shows that the run ended at the error.
TEST(DB, NewStopsAtTheFirstFailingSchemaStatement) {
  const TempDir dir;
  ExecRaw(*OpenRaw(dir.File()), "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT)");
  const auto db = DB::New(dir.File());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().text(), "SQL logic error: no such column: email (1)");
  auto raw = OpenRaw(dir.File());
  EXPECT_EQ(QueryTexts(*raw, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"credentials", "users"}));
  // The filter on sql leaves out the automatic index that comes with the primary key of
  // credentials, so only indexes from explicit CREATE INDEX statements are counted.
  EXPECT_EQ(
      QueryInt(*raw, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
      0);
}

TEST(DB, NewFailsWhereNoFileCanBeOpened) {
  const TempDir dir;
  // The first path has a parent directory that does not exist, and the second is itself a
  // directory; SQLite reports both as code 14. The empty path gets the store's own message,
  // because SQLite would accept an empty name and open a temporary database that vanishes on
  // closing.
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

// SQLite can give these names a special meaning: a URI with parameters, or a database in memory.
// The store has to take each literally, so that data does not vanish because of how a path is
// spelled.
TEST(DB, PathsAreOrdinaryFileNames) {
  const TempDir dir;
  // The names are relative, so the working directory decides where the files land. The guard is
  // declared after dir and is therefore destroyed before it.
  const ScopedWorkingDir cwd(dir.path());
  const char* const names[] = {"file:corvane.db?mode=memory", ":memory:", "what?cache=shared#x"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    {
      const auto db = OpenDB(name);
      CreateUser(*db, "persisted@example.com");
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / name));
    // The first store went out of scope with the block above. A database in memory would have gone
    // with it, so finding the one user again proves that the row reached the file.
    const auto db = OpenDB(name);
    EXPECT_EQ(db->ListUsers().value().size(), 1u);
  }
}

TEST(DB, UserWithCredentialOnALockedFileWritesNothing) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  auto holder = OpenRaw(dir.File());
  // An exclusive transaction in another connection shuts out writers at once, without waiting for
  // a first statement as a plain BEGIN would.
  ExecRaw(*holder, "BEGIN EXCLUSIVE");
  // The user has no id before the insert, so the credential is built with user id 0.
  const auto created =
      db->CreateUserWithCredential("locked@example.com", "L", false, CredentialFor(0, 1));
  ExecRaw(*holder, "ROLLBACK");
  ASSERT_FALSE(created.has_value());
  // The step tells the caller which part of the enrolment failed. With the file locked, it is
  // already the user and not the credential, and the underlying error is carried beside it.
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
  ExecRaw(*holder, "ROLLBACK");
  ASSERT_FALSE(approved.has_value());
  EXPECT_EQ(approved.error().text(), "database is locked (5) (SQLITE_BUSY)");
  // The same call on the same store succeeds once the lock is gone, so the busy failure left no
  // transaction open and no connection unusable.
  EXPECT_TRUE(db->ApproveUser(user.ID).has_value());
}

// Both a read and a write are tried, since each has to report the closed state as an ordinary
// error with the same text.
TEST(DB, OperationsAfterCloseFail) {
  const TempDir dir;
  auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "closing@example.com");
  ASSERT_TRUE(db->Close().has_value());
  const auto read = FailureOf(db->GetUser(user.ID));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text(), "database is closed");
  const auto write = FailureOf(db->ApproveUser(user.ID));
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->text(), "database is closed");
  // Closing a second time counts as success, so a caller may close without keeping track of
  // whether it already has.
  EXPECT_TRUE(db->Close().has_value());
}

}  // namespace
}  // namespace corvane::database
