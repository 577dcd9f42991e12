// A session against the real server: parameters and values both ways, the error kinds of
// the server's failures, the statement timeout, transactions, and texts free of the password.
#include "database/postgres/connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "postgres_test.h"

namespace corvane::database::postgres {
namespace {

using test_support::FailsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ParseOrThrow;
using testing::PostgresTest;
using testing::Server;
using ::testing::StartsWith;

// The helpers throw instead of using ASSERT macros, which cannot be used in a function that
// returns a value and would leave only the helper, not the test. GoogleTest reports the exception
// as a failure of the test.
class ConnectionTest : public PostgresTest {
 protected:
  // Called with no argument it uses the default options, which the timeout tests compare against
  // or override one at a time.
  std::unique_ptr<Connection> Connect(const ConnectOptions& options = {}) {
    auto connection = Connection::Open(url_, options);
    if (!connection) throw std::runtime_error(connection.error().text());
    return std::move(*connection);
  }
  // For statements whose success is a precondition of the test. Statements whose result or failure
  // is under test call Exec directly.
  void Run(Connection& connection, std::string_view sql) {
    if (auto done = connection.Exec(sql); !done) {
      throw std::runtime_error(std::string(sql) + ": " + done.error().text());
    }
  }
};

TEST_F(ConnectionTest, ValuesGoInAsParametersAndComeBackUnchanged) {
  auto connection = Connect();
  Run(*connection, "CREATE TABLE t (b BYTEA, s TEXT, i BIGINT, f BOOLEAN, n TEXT)");
  std::vector<std::uint8_t> every_byte;
  // The counter is an int because a std::uint8_t wraps from 255 to 0 and the loop would never end.
  // The full range includes the zero byte, the quote and the backslash, which a text encoding of
  // bytes could mangle.
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<std::uint8_t>(i));
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
    std::int64_t number;
    bool flag;
  };
  // The values are chosen to be misread if they were ever spliced into SQL or decoded twice. The
  // bytes 5c 78 spell \x, the prefix of PostgreSQL's hex form for bytea; the texts contain a
  // closing quote with a DROP TABLE, a literal $1 and multi-byte UTF-8. The numbers include both
  // ends of the 64-bit range.
  const Case cases[] = {
      {every_byte, "plain", 0, true},
      {{}, "", std::numeric_limits<std::int64_t>::min(), false},
      {{0x00}, "'); DROP TABLE t; --", std::numeric_limits<std::int64_t>::max(), true},
      {{0x5c, 0x78}, "\\x00 $1 \xc3\xa9\xe2\x80\xa8", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptying the table first leaves exactly one row to read back, so no case can pass on the row
    // of an earlier one.
    Run(*connection, "DELETE FROM t");
    auto inserted = connection->Exec("INSERT INTO t VALUES ($1, $2, $3, $4, $5)",
                                     {Param::Bytes(c.bytes), Param::Text(c.text),
                                      Param::Int(c.number), Param::Bool(c.flag), Param::Null()});
    ASSERT_TRUE(inserted.has_value()) << inserted.error().text();
    EXPECT_EQ(inserted->Affected(), 1);
    auto rows = connection->Exec("SELECT b, s, i, f, n FROM t");
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->Bytes(0, 0), c.bytes);
    EXPECT_EQ(rows->Text(0, 1), c.text);
    EXPECT_EQ(rows->Int64(0, 2), c.number);
    EXPECT_EQ(rows->Bool(0, 3), c.flag);
    EXPECT_TRUE(rows->IsNull(0, 4));
    // NULL is an error when read as a value, not an empty string. The second case stores "" in s,
    // so the two stay distinguishable.
    EXPECT_THAT(rows->Text(0, 4), FailsWith("cannot read column n as a value: it is NULL"));
  }
  // The table still exists after the DROP TABLE text went through it, so that text was stored as
  // data. The count is 1, not 4, because each case clears the table before inserting.
  auto count = connection->Exec("SELECT count(*) FROM t");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->Int64(0, 0), 1);
}

TEST_F(ConnectionTest, ReadsNameTheColumnTheyFailOn) {
  auto connection = Connect();
  // The aliases are there to be found in the error texts. 2.5 must be refused, not cut to 2, and
  // the text 'yes' is no boolean to this reader even though PostgreSQL itself would accept it as
  // one.
  auto rows = connection->Exec("SELECT 'x' AS word, 2.5 AS ratio, 'yes'::text AS answer");
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  EXPECT_THAT(rows->Int64(0, 0), FailsWith("cannot read column word as an integer"));
  EXPECT_THAT(rows->Int64(0, 1), FailsWith("cannot read column ratio as an integer"));
  EXPECT_THAT(rows->Bool(0, 2), FailsWith("cannot read column answer as a boolean"));
  EXPECT_THAT(rows->Bytes(0, 0), FailsWith("cannot read column word as bytes"));
  // The result has one row and three columns, so row 1 and column 3 are the first indexes past the
  // end.
  EXPECT_THAT(rows->Text(1, 0), FailsWith("no row 1, column 0"));
  EXPECT_THAT(rows->Text(0, 3), FailsWith("no row 0, column 3"));
}

// Raised with the code itself, so each row of the table is the mapping and nothing else.
TEST_F(ConnectionTest, ServerFailuresCarryTheStoresKinds) {
  auto connection = Connect();
  struct Case {
    std::string sqlstate;
    ErrorKind kind;
    std::string text;
  };
  // The mapping depends on the whole code, not on its two-character class: 23505 is a conflict but
  // 23503 is internal, and 57014 is busy while 57P01 means the session is lost. The codes for a
  // lost connection also gain a prefix that says the database is unreachable.
  const Case cases[] = {
      {"23505", ErrorKind::kConflict, "raised (23505)"},
      {"55P03", ErrorKind::kBusy, "raised (55P03)"},
      {"40001", ErrorKind::kBusy, "raised (40001)"},
      {"40P01", ErrorKind::kBusy, "raised (40P01)"},
      {"23503", ErrorKind::kInternal, "raised (23503)"},
      {"57014", ErrorKind::kBusy, "raised (57014)"},
      {"XX000", ErrorKind::kInternal, "raised (XX000)"},
      {"08006", ErrorKind::kInternal, "the database is unreachable: raised (08006)"},
      {"57P01", ErrorKind::kInternal, "the database is unreachable: raised (57P01)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sqlstate);
    // The code is joined into the text because a DO block takes no parameters; it comes from the
    // table above, never from input.
    const std::string sql =
        "DO $$ BEGIN RAISE EXCEPTION 'raised' USING ERRCODE = '" + c.sqlstate + "'; END $$";
    auto done = connection->Exec(sql);
    EXPECT_THAT(done, FailsWith(c.text));
    // EXPECT_THAT does not end the test, so error() is read only when there is one.
    if (!done) {
      EXPECT_EQ(done.error().kind, c.kind);
    }
  }
}

TEST_F(ConnectionTest, ARealDuplicateIsAConflictWithoutTheRowsValues) {
  auto connection = Connect();
  // The constraint has no name of its own, so PostgreSQL derives users_email_key from the table
  // and column; the expected text below depends on that.
  Run(*connection, "CREATE TABLE users (email TEXT UNIQUE NOT NULL)");
  ASSERT_TRUE(connection->Exec("INSERT INTO users VALUES ($1)", {Param::Text("a@example.test")}));
  auto again = connection->Exec("INSERT INTO users VALUES ($1)", {Param::Text("a@example.test")});
  // PostgreSQL reports the duplicated value in a separate detail field. The exact match shows that
  // the detail is left out, so the address does not end up in an error text or log.
  EXPECT_THAT(
      again,
      FailsWith("duplicate key value violates unique constraint \"users_email_key\" (23505)"));
  if (!again) {
    EXPECT_EQ(again.error().kind, ErrorKind::kConflict);
  }
}

TEST_F(ConnectionTest, ALockHeldElsewhereIsBusy) {
  // Two sessions are needed because a session's own locks never conflict with each other.
  auto holder = Connect();
  auto waiter = Connect();
  Run(*holder, "CREATE TABLE t (v INTEGER)");
  // A table lock lasts until its transaction ends, and PostgreSQL refuses LOCK TABLE outside one.
  // Both transactions are declared after the connections, so they are destroyed first and their
  // rollback still has a session to run on.
  auto transaction = Transaction::Begin(*holder);
  ASSERT_TRUE(transaction.has_value()) << transaction.error().text();
  Run(*holder, "LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
  auto waiting = Transaction::Begin(*waiter);
  ASSERT_TRUE(waiting.has_value()) << waiting.error().text();
  // NOWAIT makes the server refuse at once with 55P03. Without it the statement would wait until
  // the statement timeout and fail with 57014 instead.
  auto blocked = waiter->Exec("LOCK TABLE t IN ACCESS EXCLUSIVE MODE NOWAIT");
  EXPECT_THAT(blocked, FailsWith("could not obtain lock on relation \"t\" (55P03)"));
  if (!blocked) {
    EXPECT_EQ(blocked.error().kind, ErrorKind::kBusy);
  }
}

TEST_F(ConnectionTest, AStatementPastTheTimeoutIsCancelled) {
  auto fresh = Connect();
  // Asking the server shows the timeout that is really in force on a session opened with default
  // options.
  auto shown = fresh->Exec("SHOW statement_timeout");
  ASSERT_TRUE(shown.has_value()) << shown.error().text();
  EXPECT_EQ(shown->Text(0, 0), "5s");

  ConnectOptions options;
  // 50 ms against a sleep of 30 s leaves no doubt about which ends first.
  options.statement_timeout = std::chrono::milliseconds(50);
  auto impatient = Connect(options);
  EXPECT_THAT(impatient->Exec("SELECT pg_sleep(30)"),
              FailsWith("canceling statement due to statement timeout (57014)"));
  // The session survives the cancellation.
  EXPECT_TRUE(impatient->Exec("SELECT 1").has_value());
  EXPECT_FALSE(impatient->Broken());
}

// The server's own timeout is far off here; the wait for its reply is what ends.
TEST_F(ConnectionTest, AReplyPastTheDeadlineGivesTheSessionUp) {
  ConnectOptions options;
  // Three times are in play: the client waits 200 ms, the query takes 3 s and the server's default
  // timeout is 5 s. The client's wait runs out first, while the statement is still running on the
  // server.
  options.reply_deadline = std::chrono::milliseconds(200);
  auto connection = Connect(options);
  const auto slow = connection->Exec("SELECT pg_sleep(3)");
  EXPECT_THAT(slow, FailsWith("the database did not answer within 200 ms"));
  if (!slow) {
    EXPECT_EQ(slow.error().kind, ErrorKind::kBusy);
  }
  // Unlike a cancellation by the server, which leaves the session usable, a missed reply marks it
  // as broken: a late answer could otherwise be taken for the reply to the next statement.
  EXPECT_TRUE(connection->TimedOut());
  EXPECT_TRUE(connection->Broken());
  // Its state is unknown, so nothing more goes over it.
  EXPECT_THAT(connection->Exec("SELECT 1"), FailsWith("the database did not answer within 200 ms"));
}

// A URL's own connect_timeout is kept, and its end is busy, not a refusal.
TEST_F(ConnectionTest, AConnectToAServerThatDoesNotAnswerEndsAsBusy) {
  const PostgresUrl url = ParseOrThrow(url_.text() + "&connect_timeout=2");
  // Declared outside the block so that the error can be examined once the server is running again.
  std::optional<Error> error;
  const auto started = std::chrono::steady_clock::now();
  {
    // A guard object thaws the server however the block is left, an exception included. It is
    // created before Freeze, so there is no moment when the server is frozen without it; a server
    // left frozen would stall the tests that follow.
    struct Thaw {
      ~Thaw() { Server().Thaw(); }
    } thaw;
    Server().Freeze();
    auto connection = Connection::Open(url);
    if (!connection) error = connection.error();
  }
  // A bound far above the two seconds asked for, never a measure.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, ErrorKind::kBusy) << error->text();
  EXPECT_THAT(error->text(), StartsWith("the database is unreachable: "));
  // A connect with the ordinary URL shows that the server really is back and that the earlier
  // failure came from the freeze.
  EXPECT_TRUE(Connection::Open(url_).has_value());
}

TEST_F(ConnectionTest, AFailedConnectSaysTheDatabaseIsUnreachableAndHidesThePassword) {
  struct Case {
    std::string url;
    std::string contains;
  };
  // The socket directory contains slashes, so it is percent-encoded to stand as a value in the
  // URL's query.
  const std::string host =
      "?host=" + test_support::PostgresServer::PercentEncode(Server().SocketDir());
  // The first case fails before a server is reached, the other two get an answer from it. They
  // differ in where the password stands, before the @ or as a query parameter, and it must be
  // masked in both.
  const Case cases[] = {
      {"postgresql://postgres:hunter2@/db?host=%2Fnonexistent-corvane",
       "No such file or directory"},
      // The server quotes the database's name, which here is the password too.
      {"postgresql://postgres:hunter2@/hunter2" + host, "database \"***\" does not exist"},
      {"postgresql://postgres@/hunter2" + host + "&password=hunter2",
       "database \"***\" does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto connection = Connection::Open(ParseOrThrow(c.url));
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().kind, ErrorKind::kInternal);
    EXPECT_THAT(connection.error().text(), StartsWith("the database is unreachable: "));
    EXPECT_THAT(connection.error().text(), HasSubstr(c.contains));
    EXPECT_THAT(connection.error().text(), Not(HasSubstr("hunter2")));
    // libpq ends its messages with a newline and may spread them over several lines; the store's
    // text has to stay on one.
    EXPECT_THAT(connection.error().text(), Not(HasSubstr("\n")));
  }
}

TEST_F(ConnectionTest, ATransactionLeftUncommittedIsRolledBack) {
  auto connection = Connect();
  Run(*connection, "CREATE TABLE t (v INTEGER PRIMARY KEY)");
  {
    // Nothing commits this transaction, so its destructor at the end of the scope has to undo the
    // insert of 1. Were it left open, the Begin in the next block would not start a fresh one.
    auto transaction = Transaction::Begin(*connection);
    ASSERT_TRUE(transaction.has_value());
    Run(*connection, "INSERT INTO t VALUES (1)");
  }
  {
    auto transaction = Transaction::Begin(*connection);
    ASSERT_TRUE(transaction.has_value());
    Run(*connection, "INSERT INTO t VALUES (2)");
    EXPECT_TRUE(transaction->Commit().has_value());
  }
  {
    // A failed statement aborts the transaction; its COMMIT is a rollback and says so.
    auto transaction = Transaction::Begin(*connection);
    ASSERT_TRUE(transaction.has_value());
    Run(*connection, "INSERT INTO t VALUES (3)");
    // The value 2 was committed by the block before, so the primary key rejects it. From here on
    // the server treats the whole transaction as failed, including the valid insert of 3.
    EXPECT_FALSE(connection->Exec("INSERT INTO t VALUES (2)").has_value());
    // PostgreSQL answers such a COMMIT without an error and merely reports ROLLBACK, so Commit has
    // to look at what was done, not only at whether the command succeeded.
    EXPECT_THAT(transaction->Commit(), FailsWith("the transaction was rolled back"));
  }
  // Of the values 1, 2 and 3 only the committed 2 remains: 1 was abandoned and 3 went down with
  // the failed statement. The check goes through Psql, not through the connection under test.
  EXPECT_EQ(Psql("SELECT string_agg(v::text, ',' ORDER BY v) FROM t"), "2\n");
}

}  // namespace
}  // namespace corvane::database::postgres
