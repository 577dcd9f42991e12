// The pool against the real server: its bound, a restart of the server under idle sessions,
// a session lost mid-statement (a read tried once more, a write reported), and an outage.
#include "database/postgres/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "postgres_test.h"

namespace corvane::database::postgres {
namespace {

using test_support::FailsWith;
using ::testing::HasSubstr;
using testing::PostgresTest;
using testing::Server;
using ::testing::StartsWith;

class PoolTest : public PostgresTest {
 protected:
  PoolTest() { Psql("CREATE TABLE users (id BIGSERIAL PRIMARY KEY, email TEXT UNIQUE NOT NULL)"); }

  static PoolOptions Options(std::size_t max_connections, std::chrono::milliseconds wait) {
    PoolOptions options;
    options.max_connections = max_connections;
    options.acquire_wait = wait;
    return options;
  }

  static Result<std::int64_t> BackendPid(Connection& connection) {
    auto rows = connection.Exec("SELECT pg_backend_pid()");
    if (!rows) return std::unexpected(rows.error());
    return rows->Int64(0, 0);
  }

  // Ends `connection`'s session from another one, and waits until the server has ended it.
  void Terminate(Connection& connection) {
    auto pid = BackendPid(connection);
    if (!pid) throw std::runtime_error(pid.error().text());
    Psql("SELECT pg_terminate_backend(" + std::to_string(*pid) + ", 30000)");
  }
};

TEST_F(PoolTest, LeasesAreBoundedAndReused) {
  Pool pool(url_, Options(2, std::chrono::milliseconds(20)));
  EXPECT_EQ(pool.OpenCount(), 0u);
  {
    auto first = pool.Acquire();
    auto second = pool.Acquire();
    ASSERT_TRUE(first.has_value()) << first.error().text();
    ASSERT_TRUE(second.has_value()) << second.error().text();
    auto third = pool.Acquire();
    EXPECT_THAT(third, FailsWith("all 2 database connections stayed in use"));
    if (!third) {
      EXPECT_EQ(third.error().kind, ErrorKind::kBusy);
    }
  }
  EXPECT_EQ(pool.IdleCount(), 2u);
  auto again = pool.Acquire();
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(pool.OpenCount(), 2u);
}

TEST_F(PoolTest, AWaitingLeaseGetsTheSessionAnotherReturns) {
  Pool pool(url_, Options(1, std::chrono::seconds(60)));
  auto held = pool.Acquire();
  ASSERT_TRUE(held.has_value());
  auto held_pid = BackendPid(**held);
  std::optional<Pool::Lease> moved(std::move(*held));
  std::thread giver([&] { moved.reset(); });
  auto waited = pool.Acquire();
  giver.join();
  ASSERT_TRUE(waited.has_value()) << waited.error().text();
  EXPECT_EQ(BackendPid(**waited).value(), held_pid.value());
}

TEST_F(PoolTest, AfterARestartTheNextLeaseReconnects) {
  Pool pool(url_);
  std::int64_t before = 0;
  {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease.has_value()) << lease.error().text();
    before = BackendPid(**lease).value();
  }
  Server().Restart();
  auto lease = pool.Acquire();
  ASSERT_TRUE(lease.has_value()) << lease.error().text();
  auto after = BackendPid(**lease);
  ASSERT_TRUE(after.has_value()) << after.error().text();
  EXPECT_NE(*after, before);
  EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST_F(PoolTest, AReadWhoseSessionIsLostRunsOnceMoreOnANewOne) {
  Pool pool(url_);
  int calls = 0;
  auto read = [&](Connection& connection) -> Result<std::int64_t> {
    if (++calls == 1) Terminate(connection);
    auto rows = connection.Exec("SELECT count(*) FROM users");
    if (!rows) return std::unexpected(rows.error());
    return rows->Int64(0, 0);
  };
  auto count = pool.Read(read);
  ASSERT_TRUE(count.has_value()) << count.error().text();
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST_F(PoolTest, AReadThatFailsForAnyOtherReasonIsNotRepeated) {
  Pool pool(url_);
  int calls = 0;
  auto read = [&](Connection& connection) -> Result<std::int64_t> {
    ++calls;
    auto rows = connection.Exec("SELECT count(*) FROM no_such_table");
    if (!rows) return std::unexpected(rows.error());
    return rows->Int64(0, 0);
  };
  EXPECT_THAT(pool.Read(read), FailsWith("relation \"no_such_table\" does not exist (42P01)"));
  EXPECT_EQ(calls, 1);
}

// Two rows in one transaction, the session lost between them: neither row, and one attempt.
TEST_F(PoolTest, AWriteWhoseSessionIsLostIsReportedAndLeavesNothingHalfWritten) {
  Pool pool(url_);
  int calls = 0;
  auto write = [&](Connection& connection) -> Status {
    ++calls;
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(transaction.error());
    if (auto first = connection.Exec("INSERT INTO users (email) VALUES ('one@example.test')");
        !first) {
      return std::unexpected(first.error());
    }
    Terminate(connection);
    if (auto second = connection.Exec("INSERT INTO users (email) VALUES ('two@example.test')");
        !second) {
      return std::unexpected(second.error());
    }
    return transaction->Commit();
  };
  const Status written = pool.Write(write);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error().text(), StartsWith("the database is unreachable: "));
  EXPECT_THAT(written.error().text(),
              HasSubstr("terminating connection due to administrator command"));
  EXPECT_EQ(written.error().kind, ErrorKind::kInternal);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pool.OpenCount(), 0u);
  EXPECT_EQ(Psql("SELECT count(*) FROM users"), "0\n");
}

TEST_F(PoolTest, DuringAnOutageEveryStatementFailsClearlyAndTheEndOfItHeals) {
  Pool pool(url_);
  ASSERT_TRUE(pool.Acquire().has_value());
  Server().Stop();
  auto insert = [](Connection& connection) -> Status {
    auto rows = connection.Exec("INSERT INTO users (email) VALUES ('outage@example.test')");
    if (!rows) return std::unexpected(rows.error());
    return {};
  };
  auto count = [](Connection& connection) -> Result<std::int64_t> {
    auto rows = connection.Exec("SELECT count(*) FROM users");
    if (!rows) return std::unexpected(rows.error());
    return rows->Int64(0, 0);
  };
  const Status written = pool.Write(insert);
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error().text(), StartsWith("the database is unreachable: "));
  EXPECT_THAT(written.error().text(), HasSubstr(Server().SocketDir()));
  const auto read = pool.Read(count);
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(read.error().text(), StartsWith("the database is unreachable: "));
  EXPECT_EQ(pool.OpenCount(), 0u);

  Server().Start();
  EXPECT_EQ(pool.Read(count).value_or(-1), 0);
  EXPECT_TRUE(pool.Write(insert).has_value());
  EXPECT_EQ(pool.Read(count).value_or(-1), 1);
}

}  // namespace
}  // namespace corvane::database::postgres
