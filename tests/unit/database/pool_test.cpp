// The pool's leases and idle policy, the settings of every connection it opens, and the
// statement cache's reset discipline.
#include "database/sqlite/pool.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "test_support.h"

namespace corvane::database::sqlite {
namespace {

using testing::ExecRaw;
using testing::FileIsUnlocked;
using testing::QueryInt;
using testing::TempDir;

TEST(Pool, OpensNothingUntilTheFirstLease) {
  const TempDir dir;
  // The parent directory does not exist, so an attempt to open the file is bound to fail. The pool
  // is nevertheless constructed without complaint, and the error appears only at Acquire.
  const std::string path = (dir.path() / "missing" / "corvane.db").string();
  Pool pool(path);
  EXPECT_EQ(pool.IdleCount(), 0u);
  const auto lease = pool.Acquire();
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().text(), "unable to open database file (14)");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Pool, EveryConnectionGetsTheSameSettings) {
  const TempDir dir;
  Pool pool(dir.File());
  std::vector<Pool::Lease> leases;
  // The leases are kept in the vector so that all three are out at once. If each were returned
  // before the next Acquire, the loop could be handed the same connection three times.
  for (int i = 0; i < 3; ++i) {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease.has_value()) << lease.error().text();
    leases.push_back(std::move(*lease));
  }
  for (std::size_t i = 0; i < leases.size(); ++i) {
    SCOPED_TRACE(i);
    Connection& connection = *leases[i];
    // SQLite keeps foreign_keys and busy_timeout per connection, not in the file, so they have to
    // be set again on each one opened. The timeout is in milliseconds.
    EXPECT_EQ(QueryInt(connection, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(QueryInt(connection, "PRAGMA busy_timeout"), 5000);
    // Defaults left alone: rollback journal, synchronous FULL.
    EXPECT_EQ(testing::QueryTexts(connection, "PRAGMA journal_mode"),
              std::vector<std::string>{"delete"});
    EXPECT_EQ(QueryInt(connection, "PRAGMA synchronous"), 2);
  }
}

TEST(Pool, ConcurrentLeasesHaveDistinctConnectionsAndIdleOnesAreReused) {
  const TempDir dir;
  // The second argument limits how many returned connections stay open, not how many may be
  // leased: five go out below and two are kept.
  Pool pool(dir.File(), 2);
  std::set<const Connection*> seen;
  {
    std::vector<Pool::Lease> leases;
    for (int i = 0; i < 5; ++i) {
      auto lease = pool.Acquire();
      ASSERT_TRUE(lease.has_value()) << lease.error().text();
      // The first star unwraps the result, the second the lease, and the address identifies the
      // connection. Five distinct addresses mean five connections because all the leases are still
      // alive.
      seen.insert(&**lease);
      leases.push_back(std::move(*lease));
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(pool.IdleCount(), 0u);
  }
  // Leaving the scope destroyed the vector and with it the five leases. Two connections went to
  // the idle list, and the other three were over the limit.
  EXPECT_EQ(pool.IdleCount(), 2u);

  auto first = pool.Acquire();
  auto second = pool.Acquire();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_TRUE(seen.contains(&**first));
  EXPECT_TRUE(seen.contains(&**second));
  EXPECT_NE(&**first, &**second);
  EXPECT_EQ(pool.IdleCount(), 0u);
}

TEST(Pool, ConnectionLeftInATransactionIsClosedNotReused) {
  const TempDir dir;
  Pool pool(dir.File());
  {
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease.has_value()) << lease.error().text();
    // BEGIN IMMEDIATE takes the write lock at once, without needing a write. The check after it
    // confirms that FileIsUnlocked does notice the lock, which gives the opposite result below its
    // meaning.
    ExecRaw(**lease, "BEGIN IMMEDIATE");
    EXPECT_FALSE(FileIsUnlocked(dir.File()));
  }
  // Reusing this connection would hand the next caller a transaction it never began, with the lock
  // still held. Closing it makes SQLite roll back, which frees the file.
  EXPECT_EQ(pool.IdleCount(), 0u);
  EXPECT_TRUE(FileIsUnlocked(dir.File()));
}

TEST(Pool, CloseRefusesLeasesAndClosesThoseStillOut) {
  const TempDir dir;
  Pool pool(dir.File());
  {
    auto idle = pool.Acquire();
    ASSERT_TRUE(idle.has_value());
  }
  // This lease takes the connection just returned, hence the idle count of 0. It must stay out
  // while extra is acquired, so that extra needs a second connection; Close then meets one idle
  // connection and one on lease.
  auto out = pool.Acquire();
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(pool.IdleCount(), 0u);
  {
    auto extra = pool.Acquire();
  }
  ASSERT_EQ(pool.IdleCount(), 1u);

  // Close succeeds although a lease is still out; it neither waits for that lease nor fails
  // because of it.
  EXPECT_TRUE(pool.Close().has_value());
  EXPECT_EQ(pool.IdleCount(), 0u);
  const auto refused = pool.Acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "database is closed");

  {
    // Moving the lease into a local returns it at the end of this scope, after Close. The count
    // staying at 0 shows that a closed pool does not take connections back.
    auto returned = std::move(*out);
  }
  EXPECT_EQ(pool.IdleCount(), 0u);
  EXPECT_TRUE(pool.Close().has_value());
}

TEST(Statement, IsResetAndClearedWhateverPathLeavesIt) {
  const TempDir dir;
  auto connection = testing::OpenRaw(dir.File());
  ExecRaw(*connection, "CREATE TABLE t (v INTEGER)");
  ExecRaw(*connection, "INSERT INTO t VALUES (1), (2)");
  // The same text is used for all three Prepare calls, since the statement cache goes by the text.
  constexpr std::string_view kQuery = "SELECT v FROM t WHERE v >= ? ORDER BY v";
  {
    auto stmt = connection->Prepare(kQuery);
    ASSERT_TRUE(stmt.has_value()) << stmt.error().text();
    ASSERT_TRUE(stmt->BindInt64(1, 1).has_value());
    // Only the first of two matching rows is read, so the statement is left in the middle of its
    // result set when the scope ends.
    ASSERT_EQ(stmt->Step().value(), StepResult::kRow);
    EXPECT_FALSE(FileIsUnlocked(dir.File()));  // an open result set holds a read lock

    // A second user of the same cached statement would share its position and bindings with the
    // first, so the request is refused while the first is alive.
    auto again = connection->Prepare(kQuery);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(),
              "statement already in use on this connection: " + std::string(kQuery));
  }
  // The connection is still open, so it was the statement's reset that released the read lock.
  EXPECT_TRUE(FileIsUnlocked(dir.File()));

  auto stmt = connection->Prepare(kQuery);
  ASSERT_TRUE(stmt.has_value()) << stmt.error().text();
  // The earlier binding is gone: v >= NULL matches nothing.
  EXPECT_EQ(stmt->Step().value(), StepResult::kDone);
}

TEST(Statement, EmptyTextAndBytesAreBoundAsValuesNotNull) {
  const TempDir dir;
  auto connection = testing::OpenRaw(dir.File());
  auto stmt = connection->Prepare("SELECT typeof(?), typeof(?), typeof(?), length(?)");
  ASSERT_TRUE(stmt.has_value()) << stmt.error().text();
  // A default string_view has a null data pointer, and SQLite's bind calls turn a null pointer
  // into NULL whatever the length. An empty span or vector can raise the same problem, so both are
  // bound below.
  ASSERT_TRUE(stmt->BindText(1, std::string_view{}).has_value());
  ASSERT_TRUE(stmt->BindText(2, "").has_value());
  ASSERT_TRUE(stmt->BindBlob(3, std::span<const std::uint8_t>{}).has_value());
  ASSERT_TRUE(stmt->BindBlob(4, std::vector<std::uint8_t>{}).has_value());
  ASSERT_EQ(stmt->Step().value(), StepResult::kRow);
  EXPECT_EQ(stmt->ColumnText(0).value(), "text");
  EXPECT_EQ(stmt->ColumnText(1).value(), "text");
  EXPECT_EQ(stmt->ColumnText(2).value(), "blob");
  // length(NULL) would be NULL, so a 0 shows that a real, empty value was bound. Columns count
  // from 0, parameters from 1.
  EXPECT_EQ(stmt->ColumnInt64(3).value(), 0);
}

TEST(PlainFileName, NeverLetsSQLiteReadThePathAsSomethingElse) {
  // SQLite gives special meaning to a leading "file:" and to ":memory:". Putting "./" in front
  // names the same relative file without that meaning. "File:" stays as it is because the prefix
  // is matched in lower case, and a question mark matters only after the prefix.
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"corvane.db", "corvane.db"},
      {"/var/lib/corvane/corvane.db", "/var/lib/corvane/corvane.db"},
      {"data/what?mode=ro", "data/what?mode=ro"},
      {"file:corvane.db?mode=memory", "./file:corvane.db?mode=memory"},
      {"file:///tmp/x.db", "./file:///tmp/x.db"},
      {":memory:", "./:memory:"},
      {"File:corvane.db", "File:corvane.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = PlainFileName(c.path);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
  const auto empty = PlainFileName("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().text(), "database path is empty");
  // The explicit length 3 keeps the NUL in the view; built from the bare literal it would end at
  // "a". A C interface would stop there too and open a different file from the one named.
  const auto nul = PlainFileName(std::string_view("a\0b", 3));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().text(), "database path contains a NUL byte");
}

}  // namespace
}  // namespace corvane::database::sqlite
