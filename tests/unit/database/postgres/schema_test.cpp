// The schema on the real server: replicas creating it at once, the version record and an older
// one migrated, the same tables, columns and nullability as the SQLite engine, and times read
// back as the SQLite engine gives them.
#include "database/postgres/schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.h"
#include "database/datetime.h"
#include "database/db.h"
#include "database/user.h"
#include "json/writer.h"
#include "postgres_test.h"

namespace corvane::database::postgres {
namespace {

using test_support::FailsWith;
using testing::ParseOrThrow;
using testing::PostgresTest;
using testing::Server;

class SchemaTest : public PostgresTest {
 protected:
  std::unique_ptr<Connection> Connect(const PostgresUrl& url) {
    auto connection = Connection::Open(url);
    if (!connection) throw std::runtime_error(connection.error().text());
    return std::move(*connection);
  }
  std::unique_ptr<Connection> Connect() { return Connect(url_); }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }
};

// Without the lock, CREATE TABLE IF NOT EXISTS on one new database from several sessions
// fails in all but one with a duplicate key in the catalogue.
TEST_F(SchemaTest, ReplicasCreatingItAtOnceAllSucceed) {
  constexpr int kReplicas = 4;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string name = database_ + "_race_" + std::to_string(round);
    const PostgresUrl url = ParseOrThrow(Server().CreateDatabase(name));
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < kReplicas; ++i) connections.push_back(Connect(url));
    std::vector<Result<std::optional<SchemaMigration>>> results(kReplicas);
    std::barrier start(kReplicas);
    std::vector<std::thread> replicas;
    for (int i = 0; i < kReplicas; ++i) {
      replicas.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = Migrate(*connections[i]);
      });
    }
    for (std::thread& replica : replicas) replica.join();
    // One replica creates the schema; the others wait for its lock and find it current, so
    // none reports a migration.
    for (const auto& result : results) {
      ASSERT_TRUE(result.has_value()) << result.error().text();
      EXPECT_EQ(*result, std::nullopt);
    }
    EXPECT_EQ(Server().Psql(name, "SELECT version FROM schema_version"),
              std::to_string(KnownSchemaVersion()) + "\n");
  }
}

TEST_F(SchemaTest, ASecondRunChangesNothing) {
  auto connection = Connect();
  ASSERT_TRUE(Migrate(*connection).has_value());
  Psql("INSERT INTO users (email, display_name) VALUES ('kept@example.test', 'Kept')");
  const auto again = Migrate(*connection);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(Psql("SELECT email FROM users"), "kept@example.test\n");
  EXPECT_EQ(Psql("SELECT count(*) FROM schema_version"), "1\n");
}

TEST_F(SchemaTest, ADatabaseOfANewerVersionIsRefusedUntouched) {
  auto connection = Connect();
  Psql(
      "CREATE TABLE schema_version (singleton BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (singleton),"
      " version BIGINT NOT NULL); INSERT INTO schema_version (version) VALUES (99)");
  EXPECT_THAT(
      Migrate(*connection),
      FailsWith("the database has schema version 99, but this build knows only up to " +
                std::to_string(KnownSchemaVersion()) + ": upgrade Corvane or restore a backup"));
  EXPECT_EQ(Psql("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"),
            "1\n");
  EXPECT_EQ(Psql("SELECT version FROM schema_version"), "99\n");
}

// A database of version 2 (the provider's tables not yet there) gains them and keeps its rows.
TEST_F(SchemaTest, ADatabaseOfVersion2GainsTheProvidersTablesKeepingItsRows) {
  auto connection = Connect();
  ASSERT_TRUE(Migrate(*connection).has_value());
  Psql(
      "DROP TABLE oidc_signing_keys, oidc_authorization_codes, oidc_tokens, oidc_consents;"
      " UPDATE schema_version SET version = 2;"
      " INSERT INTO users (email, display_name) VALUES ('kept@example.test', 'Kept');"
      " INSERT INTO spent_challenges VALUES ('\\xbb', 4102444800)");
  const auto migrated = Migrate(*connection);
  ASSERT_TRUE(migrated.has_value()) << migrated.error().text();
  EXPECT_EQ(*migrated, (SchemaMigration{2, 3}));
  EXPECT_EQ(KnownSchemaVersion(), 3);
  EXPECT_EQ(Psql("SELECT version FROM schema_version"), "3\n");
  EXPECT_EQ(Psql("SELECT email FROM users"), "kept@example.test\n");
  EXPECT_EQ(Psql("SELECT count(*) FROM spent_challenges"), "1\n");
  Psql("INSERT INTO oidc_consents SELECT id, 'app', 'openid', 1 FROM users");
  EXPECT_EQ(Psql("SELECT user_id || '|' || client_id FROM oidc_consents"), "1|app\n");
}

// Handlers must not tell the engines apart, so both must keep the same names; a table or
// column added to one engine and not the other fails here. The version and change counter
// tables are the engine's own bookkeeping (SQLite keeps both in its file header), and
// credentials.rowid is SQLite's implicit row number made explicit.
TEST_F(SchemaTest, TablesAndColumnsAreTheSqliteEnginesOwn) {
  auto connection = Connect();
  ASSERT_TRUE(Migrate(*connection).has_value());
  std::string listed = Psql(
      "SELECT table_name || '.' || column_name FROM information_schema.columns"
      " WHERE table_schema = 'public'"
      " AND table_name NOT IN ('schema_version', 'data_version')"
      " AND table_name || '.' || column_name <> 'credentials.rowid' ORDER BY 1");
  std::vector<std::string> postgres_columns = Lines(listed);

  const database::testing::TempDir dir;
  auto sqlite = DB::New(dir.File());
  ASSERT_TRUE(sqlite.has_value()) << sqlite.error().text();
  ASSERT_TRUE((*sqlite)->Close().has_value());
  auto raw = database::testing::OpenRaw(dir.File());
  std::vector<std::string> sqlite_columns = database::testing::QueryTexts(
      *raw,
      "SELECT m.name || '.' || p.name FROM sqlite_master m, pragma_table_info(m.name) p"
      " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY 1");
  std::sort(postgres_columns.begin(), postgres_columns.end());
  std::sort(sqlite_columns.begin(), sqlite_columns.end());
  EXPECT_EQ(postgres_columns, sqlite_columns);
}

// A column that may be NULL on one engine may be NULL on the other: a record read back with a
// missing value on one engine only would differ between them. A primary key is never NULL.
TEST_F(SchemaTest, ColumnsMayBeNullOnBothEnginesOrNeither) {
  auto connection = Connect();
  ASSERT_TRUE(Migrate(*connection).has_value());
  std::vector<std::string> postgres_columns =
      Lines(Psql("SELECT table_name || '.' || column_name || '|' || is_nullable"
                 " FROM information_schema.columns WHERE table_schema = 'public'"
                 " AND table_name NOT IN ('schema_version', 'data_version')"
                 " AND table_name || '.' || column_name <> 'credentials.rowid' ORDER BY 1"));

  const database::testing::TempDir dir;
  auto sqlite = DB::New(dir.File());
  ASSERT_TRUE(sqlite.has_value()) << sqlite.error().text();
  ASSERT_TRUE((*sqlite)->Close().has_value());
  auto raw = database::testing::OpenRaw(dir.File());
  std::vector<std::string> sqlite_columns = database::testing::QueryTexts(
      *raw,
      "SELECT m.name || '.' || p.name || '|' ||"
      " CASE WHEN p.\"notnull\" OR p.pk > 0 THEN 'NO' ELSE 'YES' END"
      " FROM sqlite_master m, pragma_table_info(m.name) p"
      " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY 1");
  std::sort(postgres_columns.begin(), postgres_columns.end());
  std::sort(sqlite_columns.begin(), sqlite_columns.end());
  EXPECT_EQ(postgres_columns, sqlite_columns);
}

// Whatever zone the session and the host are in, a row's time comes back as the instant it
// was written, truncated to the second as SQLite's CURRENT_TIMESTAMP is, and the JSON form
// names the same second the server does in UTC.
TEST_F(SchemaTest, TimesReadBackAsUtcWholeSeconds) {
  const test_support::ScopedTimeZone host_zone("Asia/Kathmandu");
  auto connection = Connect();
  ASSERT_TRUE(Migrate(*connection).has_value());
  for (const char* session_zone : {"UTC", "Pacific/Chatham", "America/St_Johns"}) {
    SCOPED_TRACE(session_zone);
    auto transaction = Transaction::Begin(*connection);
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(connection->Exec(std::string("SET LOCAL TimeZone = '") + session_zone + "'"));
    auto rows = connection->Exec(
        "INSERT INTO users (email, display_name) VALUES ($1, 'Zone')\n"
        " RETURNING CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT),\n"
        " CAST(floor(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP)) AS BIGINT),\n"
        " to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')",
        {Param::Text(std::string(session_zone) + "@example.test")});
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    ASSERT_TRUE(transaction->Commit().has_value());
    const auto stored = rows->Int64(0, 0);
    const auto now = rows->Int64(0, 1);
    const auto utc_text = rows->Text(0, 2);
    ASSERT_TRUE(stored && now && utc_text);
    EXPECT_EQ(*stored, *now);

    User user;
    user.CreatedAt = std::chrono::sys_seconds(std::chrono::seconds(*stored));
    const auto json = json::Marshal(ToJSON(user));
    ASSERT_TRUE(json.has_value());
    EXPECT_NE(json->find("\"created_at\":\"" + *utc_text + "\""), std::string::npos) << *json;
    EXPECT_EQ(ParseDateTime(*utc_text).value(), user.CreatedAt);
  }
}

}  // namespace
}  // namespace corvane::database::postgres
