// Files of every earlier schema state brought to the current version with their rows, files
// of a newer version refused untouched, and several stores migrating one file at once.
#include "database/sqlite/schema_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "database/db.h"
#include "database/sqlite/migrations.h"
#include "test_support.h"

namespace corvane::database::sqlite {
namespace {

using testing::ExecRaw;
using testing::FileIsUnlocked;
using testing::OpenDB;
using testing::OpenRaw;
using testing::QueryInt;
using testing::QueryTexts;
using testing::TempDir;

// Builds SQLite files as earlier schema states would leave them, opens them through the store, and
// checks the schema, rows, recorded version and locks that result. WriteEarlierFile replays the
// first steps of Migrations() with sample rows for each; SchemaRows, Dump and Version read the
// file over raw connections of their own, so a test can compare snapshots from before and after
// the store ran. The version here is written by hand, so a new step needs this number, an entry in
// kRowsOfStep and the refusal text changed together.
constexpr int kCurrent = 7;

// Each table's rows as text, for the tables an older file may hold.
const std::map<std::string, std::string> kDumps = {
    {"users",
     "SELECT id || '|' || email || '|' || display_name || '|' || approved || '|' ||"
     " created_at FROM users ORDER BY id"},
    {"credentials",
     "SELECT hex(id) || '|' || user_id || '|' || hex(public_key) || '|' ||"
     " attestation_type || '|' || sign_count || '|' || created_at"
     " FROM credentials ORDER BY id"},
    {"session_revocations",
     "SELECT user_id || '|' || not_before FROM session_revocations ORDER BY user_id"},
    {"credential_details",
     "SELECT hex(credential_id) || '|' || coalesce(name, 'NULL') FROM credential_details"
     " ORDER BY 1"},
    {"enrolment_tokens",
     "SELECT user_id || '|' || hex(token_hash) || '|' || expires_at FROM enrolment_tokens"},
    {"user_groups", "SELECT user_id || '|' || name FROM user_groups ORDER BY 1"},
    {"spent_challenges",
     "SELECT hex(challenge_hash) || '|' || expires_at FROM spent_challenges ORDER BY 1"},
    {"oidc_signing_keys", "SELECT kid || '|' || alg || '|' || created_at FROM oidc_signing_keys"},
    {"oidc_authorization_codes",
     "SELECT hex(code_hash) || '|' || user_id || '|' || coalesce(nonce, 'NULL') || '|' ||"
     " coalesce(used_at, 'NULL') FROM oidc_authorization_codes ORDER BY 1"},
    {"oidc_tokens",
     "SELECT hex(token_hash) || '|' || kind || '|' || user_id || '|' || hex(family) || '|' ||"
     " coalesce(family_expires_at, 'NULL') FROM oidc_tokens ORDER BY 1"},
    {"oidc_consents",
     "SELECT user_id || '|' || client_id || '|' || scope FROM oidc_consents ORDER BY 1"},
    {"sqlite_sequence", "SELECT name || '=' || seq FROM sqlite_sequence"},
};

// The rows an earlier release could have written into the tables of its steps.
const std::map<int, std::vector<std::string>> kRowsOfStep = {
    {1,
     {"INSERT INTO users (email, display_name, approved, created_at) VALUES"
      " ('ada@example.com', 'Ada', TRUE, '2025-01-02 03:04:05'),"
      " ('bob@example.com', 'Bob', FALSE, '2025-02-03 04:05:06')",
      "DELETE FROM users WHERE email = 'bob@example.com'",
      "INSERT INTO users (email, display_name) VALUES ('cy@example.com', 'Cy')",
      "INSERT INTO credentials (id, user_id, public_key, attestation_type, sign_count, created_at)"
      " VALUES (x'0102', 1, x'a501', 'none', 7, '2025-01-02 03:04:06')"}},
    {2, {"INSERT INTO session_revocations VALUES (2, 1700000000)"}},
    {3, {"INSERT INTO credential_details (credential_id, name) VALUES (x'0102', 'Phone')"}},
    {4, {"INSERT INTO enrolment_tokens (user_id, token_hash, expires_at) VALUES (3, x'aa', 99)"}},
    {5, {"INSERT INTO user_groups VALUES (1, 'admins')"}},
    {6, {"INSERT INTO spent_challenges VALUES (x'bb', 4102444800)"}},
    {7,
     {"INSERT INTO oidc_signing_keys VALUES ('kid', 'RS256', 'pem', 1700000000)",
      "INSERT INTO oidc_authorization_codes VALUES (x'cc', 'app', 1, 'https://app.example/cb',"
      " 'openid', NULL, NULL, 1700000000, 'pop', 'sid', 1700000060, NULL)",
      "INSERT INTO oidc_tokens VALUES (x'dd', 'refresh', 'app', 1, x'ee', x'cc', 'openid',"
      " 1700000000, 'pop', 'sid', 1700000000, 1700600000, 1702600000, NULL, NULL)",
      "INSERT INTO oidc_consents VALUES (1, 'app', 'openid', 1700000000)"}},
};

// A file as a release with the first `steps` steps left it, holding some rows, with
// `version` recorded.
void WriteEarlierFile(const std::string& path, int steps, int version) {
  auto raw = OpenRaw(path);
  for (const Migration& migration : Migrations()) {
    // The loop stops at the first higher version, so it relies on ascending order: with steps = 2
    // it runs steps 1 and 2 and leaves at 3.
    if (migration.version > steps) break;
    for (const std::string_view statement : migration.statements) ExecRaw(*raw, statement);
    // Rows go in before the next step's statements run, so later steps meet tables that already
    // hold data. at() throws for a step without an entry in kRowsOfStep.
    for (const std::string& row : kRowsOfStep.at(migration.version)) ExecRaw(*raw, row);
  }
  // The version is set apart from the steps, which lets a case hold the tables of five steps and
  // still say version 0.
  ExecRaw(*raw, "PRAGMA user_version = " + std::to_string(version));
  ASSERT_TRUE(raw->Close().has_value());
}

std::vector<std::string> SchemaRows(const std::string& path) {
  // Automatic indexes have no SQL text, and joining NULL with || would turn the whole row into
  // NULL, hence the coalesce. Sorting by name takes the order of creation out of the comparison.
  return QueryTexts(*OpenRaw(path),
                    "SELECT type || '|' || name || '|' || coalesce(sql, 'NULL')"
                    " FROM sqlite_master ORDER BY name");
}

std::map<std::string, std::vector<std::string>> Dump(const std::string& path) {
  auto raw = OpenRaw(path);
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& [table, sql] : kDumps) {
    // Selecting from a missing table would fail, so an absent table gets no key, while an empty
    // one gets an empty list. The type filter matters where an index bears a table's name, as in
    // AFailingStepKeepsTheFileAtItsVersion.
    if (QueryInt(*raw, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                           table + "'") == 0) {
      continue;
    }
    rows[table] = QueryTexts(*raw, sql);
  }
  return rows;
}

std::int64_t Version(const std::string& path) {
  return QueryInt(*OpenRaw(path), "PRAGMA user_version");
}

TEST(SchemaMigration, TheStepsAreNumberedInOrderAndEndAtTheCurrentVersion) {
  int expected = 1;
  for (const Migration& migration : Migrations()) {
    SCOPED_TRACE(migration.name);
    // The counter advances after each comparison, so the numbers must start at 1 without gaps or
    // repeats: 1, 2, 4 fails at 4, which is compared with 3.
    EXPECT_EQ(migration.version, expected++);
    EXPECT_FALSE(migration.statements.empty());
  }
  EXPECT_EQ(CurrentSchemaVersion(), kCurrent);
}

TEST(SchemaMigration, ANewFileIsCreatedAtTheCurrentVersionWithoutAMigration) {
  const TempDir dir;
  {
    const auto db = OpenDB(dir.File());
    EXPECT_EQ(db->Migrated(), std::nullopt);
  }
  EXPECT_EQ(Version(dir.File()), kCurrent);
  // Reopening relies on the version the first start recorded; a file left at 0 would look
  // unversioned and be migrated.
  const auto again = OpenDB(dir.File());
  EXPECT_EQ(again->Migrated(), std::nullopt);
}

TEST(SchemaMigration, EveryEarlierStateReachesTheCurrentVersionWithItsRows) {
  const TempDir reference;
  OpenDB(reference.File());
  const std::vector<std::string> current_schema = SchemaRows(reference.File());

  // An unversioned file may already hold the tables of steps 2 to 5, yet it is migrated from
  // version 0, so those steps must cope with finding their tables in place.
  const struct {
    const char* name;
    int steps;  // whose tables the file holds
    int version;
  } cases[] = {
      {"unversioned, the original tables only", 1, 0},
      {"unversioned, with revocations", 2, 0},
      {"unversioned, with passkey details", 3, 0},
      {"unversioned, with sign-in links", 4, 0},
      {"unversioned, every table", 5, 0},
      {"version 1", 1, 1},
      {"version 2", 2, 2},
      {"version 3", 3, 3},
      {"version 4", 4, 4},
      {"version 5", 5, 5},
      {"version 6", 6, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    WriteEarlierFile(dir.File(), c.steps, c.version);
    const auto before = Dump(dir.File());

    {
      const auto db = OpenDB(dir.File());
      // The starting version is the recorded one: a file with five steps' tables and version 0 is
      // reported as {0, 7}, not {5, 7}.
      EXPECT_EQ(db->Migrated(), (SchemaMigration{c.version, kCurrent}));
      // The tables the steps added are there for the store's own operations.
      EXPECT_EQ(db->SetUserGroups(3, {"team"}).value_or(false), true);
      // User 3 is Cy: Ada took id 1, Bob took 2 and was deleted, and the kept sequence does not
      // hand 2 out again. The earlier revocation row is for user 2, so this call adds a row beside
      // it.
      EXPECT_EQ(db->RevokeSessions(3, 1800000000).value_or(false), true);
      EXPECT_TRUE(db->RecordPasskeyUse({0x01, 0x02}).has_value());
      EXPECT_TRUE(db->GetPasskeysByUserID(1).value().at(0).last_used_at.has_value());
      EXPECT_TRUE(db->SetEnrolmentToken(1, std::vector<std::uint8_t>{0xbb}, 50).has_value());
      EXPECT_TRUE(db->SaveConsent({1, "app", "openid", 1800000000}).has_value());
    }
    EXPECT_EQ(Version(dir.File()), kCurrent);
    EXPECT_EQ(SchemaRows(dir.File()), current_schema);

    // Every earlier row is still there; only the rows just written are new.
    auto after = Dump(dir.File());
    for (const auto& [table, rows] : before) {
      SCOPED_TRACE(table);
      std::vector<std::string> kept = after[table];
      // The calls above add no user and no credential, so these tables and the id sequence must
      // match exactly. The other tables may have gained rows and are checked just for the earlier
      // ones.
      if (table == "users" || table == "credentials" || table == "sqlite_sequence") {
        EXPECT_EQ(kept, rows);
      } else {
        for (const std::string& row : rows) {
          EXPECT_NE(std::find(kept.begin(), kept.end(), row), kept.end()) << row;
        }
      }
    }
    // Dump sorts these rows as text, so "3|team" comes after an earlier "1|admins" and stands
    // last.
    EXPECT_EQ(after["user_groups"].back(), "3|team");
    EXPECT_EQ(after["oidc_consents"], std::vector<std::string>{"1|app|openid"});

    const auto again = OpenDB(dir.File());
    EXPECT_EQ(again->Migrated(), std::nullopt);
  }
}

// The change counter in the header (offset 24) moves with every transaction that writes.
std::string Header(const std::string& path) { return test_support::ReadFile(path).substr(0, 100); }

TEST(SchemaMigration, ANewerFileIsRefusedAndLeftAsItIs) {
  // The edges of the check: one above the known version, the largest signed 32-bit value, and a
  // negative number, which is refused in the same way as one that is too high.
  const struct {
    int steps;
    int version;
  } cases[] = {
      {7, 8},
      {7, 2147483647},
      {1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const TempDir dir;
    WriteEarlierFile(dir.File(), c.steps, c.version);
    const std::string header = Header(dir.File());
    const auto schema = SchemaRows(dir.File());

    const auto db = DB::New(dir.File());
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().kind, ErrorKind::kUnsupported);
    EXPECT_EQ(db.error().text(), dir.File() + " has schema version " + std::to_string(c.version) +
                                     ", but this build knows only up to 7: upgrade Corvane or"
                                     " restore a backup");
    // Besides the change counter, these bytes hold user_version and the schema cookie, so a
    // rewritten version would show here too.
    EXPECT_EQ(Header(dir.File()), header);
    EXPECT_EQ(SchemaRows(dir.File()), schema);
    EXPECT_TRUE(FileIsUnlocked(dir.File()));
  }
}

// An index where a later step puts a table makes that step fail: none of the steps of that
// start is kept, and the next start tries again from the same version.
TEST(SchemaMigration, AFailingStepKeepsTheFileAtItsVersion) {
  const TempDir dir;
  WriteEarlierFile(dir.File(), 2, 2);
  // Indexes and tables share one namespace in SQLite, so step 4 cannot create its table while this
  // index exists. The snapshots are taken afterwards, which makes the index part of the expected
  // state.
  ExecRaw(*OpenRaw(dir.File()), "CREATE INDEX enrolment_tokens ON users(display_name)");
  const auto schema = SchemaRows(dir.File());
  const auto rows = Dump(dir.File());

  const auto db = DB::New(dir.File());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().text(),
            "SQL logic error: there is already an index named enrolment_tokens (1)");
  // Step 3 has nothing in its way, yet its credential_details table must not remain: the version
  // is still 2, the schema text is unchanged, and Dump finds no new table.
  EXPECT_EQ(Version(dir.File()), 2);
  EXPECT_EQ(SchemaRows(dir.File()), schema);
  EXPECT_EQ(Dump(dir.File()), rows);
  EXPECT_TRUE(FileIsUnlocked(dir.File()));

  ExecRaw(*OpenRaw(dir.File()), "DROP INDEX enrolment_tokens");
  EXPECT_EQ(OpenDB(dir.File())->Migrated(), (SchemaMigration{2, kCurrent}));
}

// Stores on their own connections meet the file's locks as separate processes do.
TEST(SchemaMigration, StoresStartingTogetherOnOneFileAllOpenIt) {
  constexpr int kStores = 8;
  const struct {
    const char* name;
    int steps;  // 0: no file yet
    int migrations;
  } cases[] = {
      {"a new file", 0, 0},
      {"an unversioned file of the first release", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (c.steps > 0) WriteEarlierFile(dir.File(), c.steps, 0);
    // With no file there is nothing to snapshot; the decltype gives an empty map of the same type,
    // and the comparison loop at the end has nothing to do.
    const auto before = c.steps > 0 ? Dump(dir.File()) : decltype(Dump(dir.File())){};

    std::latch start(kStores);
    std::vector<Result<std::unique_ptr<DB>>> opened;
    // All slots exist before the threads start, so each thread assigns its own element and the
    // vector does not reallocate under them. They are added one by one because a result holding a
    // unique_ptr cannot be copied.
    for (int i = 0; i < kStores; ++i) opened.emplace_back(std::unexpect, MakeError("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kStores; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        opened[i] = DB::New(dir.File());
      });
    }
    for (std::thread& thread : threads) thread.join();

    int migrations = 0;
    for (const auto& db : opened) {
      ASSERT_TRUE(db.has_value()) << db.error().text();
      // Only the store that did the work reports a migration; the other seven find the file
      // already current. The count is therefore 1 for the old file and 0 for a new one.
      if ((*db)->Migrated()) {
        EXPECT_EQ((*db)->Migrated(), (SchemaMigration{0, kCurrent}));
        ++migrations;
      }
    }
    EXPECT_EQ(migrations, c.migrations);
    EXPECT_EQ(Version(dir.File()), kCurrent);
    const auto after = Dump(dir.File());
    for (const auto& [table, rows] : before) EXPECT_EQ(after.at(table), rows) << table;
  }
}

}  // namespace
}  // namespace corvane::database::sqlite
