// The PostgreSQL store on the real server, where it differs from any engine: times as the server
// holds them, a server restart under the store, and the URLs it refuses.
#include "database/postgres/store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "../test_support.h"
#include "store_fixture.h"

namespace corvane::database::postgres {
namespace {

using database::testing::CredentialFor;
using test_support::FailsWith;
using testing::Server;
using ::testing::StartsWith;
using testing::StoreTest;
using Step = EnrolmentFailure::Step;

// The engine-neutral operations run for both engines in tests/unit/database/store_engines*.
// Here: what only this engine has.

// Times are the server's, stored at whole seconds, and read back as the server holds them.
TEST_F(StoreTest, TimesAreTheServersWholeSeconds) {
  const auto created =
      store_->CreateUserWithCredential("new@example.test", "New", true, CredentialFor(0, 1));
  ASSERT_TRUE(created.has_value()) << created.error().error.text();
  ASSERT_TRUE(store_->RecordPasskeyUse(CredentialFor(0, 1).ID).has_value());
  const auto passkeys = store_->GetPasskeysByUserID(created->ID);
  ASSERT_TRUE(passkeys.has_value()) << passkeys.error().text();
  ASSERT_EQ(passkeys->size(), 1u);
  ASSERT_TRUE((*passkeys)[0].last_used_at.has_value());
  const struct {
    const char* column;
    const char* table;
    std::chrono::sys_seconds read;
  } cases[] = {
      {"created_at", "users", created->CreatedAt},
      {"created_at", "credentials", (*passkeys)[0].stored.CreatedAt},
      {"last_used_at", "credential_details", *(*passkeys)[0].last_used_at},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string column = c.column;
    EXPECT_EQ(Psql("SELECT CAST(EXTRACT(EPOCH FROM " + column + ") AS BIGINT), " + column +
                   " = date_trunc('second', " + column + ") FROM " + c.table),
              std::to_string(c.read.time_since_epoch().count()) + "|t\n");
  }
}

TEST_F(StoreTest, ARestartOfTheServerIsSurvivedAndAnOutageWritesNothing) {
  const User before = Create("before@example.test");
  // The connections the store had before the restart are gone, so the next call has to get a new
  // one without the caller seeing an error.
  Server().Restart();
  EXPECT_EQ(store_->GetUser(before.ID), before);

  Server().Stop();
  const auto created =
      store_->CreateUserWithCredential("outage@example.test", "X", false, CredentialFor(0, 9));
  ASSERT_FALSE(created.has_value());
  // With no server the attempt ends before the credential's turn, so the failure is reported for
  // the user step.
  EXPECT_EQ(created.error().step, Step::kUser);
  EXPECT_THAT(created.error().error.text(), StartsWith("the database is unreachable: "));
  EXPECT_THAT(store_->ListUsers(), FailsWith(StartsWith("the database is unreachable: ")));
  // The server must be back before Psql can look at the tables.
  Server().Start();

  EXPECT_EQ(Psql("SELECT email FROM users"), "before@example.test\n");
  EXPECT_EQ(Psql("SELECT count(*) FROM credentials"), "0\n");
  // The same store, address and credential work after the outage, so the store recovers by itself
  // and the failed attempt reserved nothing.
  EXPECT_TRUE(
      store_->CreateUserWithCredential("outage@example.test", "X", false, CredentialFor(0, 9))
          .has_value());
}

// A server that stops answering without closing anything (SIGSTOP) holds no call past the
// deadline: a statement on the pooled session and the connect of a session the pool must open
// each fail as busy (the read is not tried again), and once the server answers again the store
// works with nothing half-written.
TEST_F(StoreTest, AFrozenServerCostsACallItsDeadlineAndTheStoreRecoversAfter) {
  const User ada = Create("ada@example.test");
  // Far above the 5 s deadline and far below a hang: a bound, never a measure.
  constexpr auto kBound = std::chrono::seconds(15);
  const auto failure = [](const auto& result) -> std::optional<Error> {
    if (result) return std::nullopt;
    if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, EnrolmentFailure>) {
      return result.error().error;
    } else {
      return result.error();
    }
  };
  const struct {
    const char* name;
    std::function<std::optional<Error>()> call;
  } cases[] = {
      {"a transaction on the pooled session",
       [&] {
         return failure(store_->CreateUserWithCredential("frozen@example.test", "F", false,
                                                         CredentialFor(0, 7)));
       }},
      {"a read on a session it must open", [&] { return failure(store_->GetUser(ada.ID)); }},
  };
  {
    struct Thaw {
      ~Thaw() { Server().Thaw(); }
    } thaw;
    Server().Freeze();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto started = std::chrono::steady_clock::now();
      const auto error = c.call();
      EXPECT_LT(std::chrono::steady_clock::now() - started, kBound);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind, ErrorKind::kBusy) << error->text();
    }
  }
  const auto read = store_->GetUser(ada.ID);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read->Email, ada.Email);
  EXPECT_TRUE(store_->ApproveUser(ada.ID).has_value());
  EXPECT_EQ(Psql("SELECT count(*) FROM users WHERE email = 'frozen@example.test'"), "0\n");
  EXPECT_EQ(Psql("SELECT count(*) FROM credentials"), "0\n");
}

// A plain TEST without the fixture, as neither URL leads to a running server. Port 0 is refused
// while the URL is read, before any connection is tried.
TEST(PostgresStoreNew, RefusesABadUrlAndAnUnreachableDatabase) {
  EXPECT_THAT(PostgresStore::New("postgres://u:pw@h:0/d"),
              FailsWith("invalid database URL: a port that is not a number from 1 to 65535"));
  // The encoded slash makes the host an absolute path, which PostgreSQL clients take as the
  // directory of a Unix socket. The URL itself is valid, so the failure comes from connecting.
  const auto unreachable =
      PostgresStore::New("postgresql://postgres:pw@/d?host=%2Fnonexistent-corvane");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_THAT(unreachable.error().text(), StartsWith("the database is unreachable: "));
}

}  // namespace
}  // namespace corvane::database::postgres
