// What the revocation refresher of every process relies on, on each engine: DataVersion moves
// whenever a revocation, a deletion or a group change is committed through any handle on the
// same store, so each replica rereads within its next cycle; and each operation is timed under
// the same name whichever engine answers it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

#include "access/access_snapshot.h"
#include "access/snapshot_refresher.h"
#include "database/db.h"
#include "database/store_operation.h"
#include "metrics/registry.h"
#include "sessions/signed_value.h"
#include "store_engines.h"

namespace corvane::database::testing {
namespace {

std::int64_t Version(const DB& db) {
  const auto version = db.DataVersion();
  if (!version) throw std::runtime_error("DataVersion: " + version.error().text());
  return *version;
}

std::int64_t NowSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class StoreEnginesDataVersion : public EngineTest {};

// `here` is the test's handle, `there` another one on the same store, as another replica holds.
TEST_P(StoreEnginesDataVersion, MovesOnEveryChangeThroughEitherHandle) {
  const auto there = Open();
  const DB& here = *db_;
  const User ada = Create("ada@example.com");
  const User bob = Create("bob@example.com");
  const User cy = Create("cy@example.com");
  const User dee = Create("dee@example.com");
  const struct {
    const char* name;
    std::function<bool()> change;
  } steps[] = {
      {"revocation there", [&] { return there->RevokeSessions(ada.ID, 100).value_or(false); }},
      {"group change there", [&] { return there->SetUserGroups(bob.ID, {"ops"}).value_or(false); }},
      {"deletion there", [&] { return there->DeleteUser(cy.ID, NowSeconds() - 60).has_value(); }},
      {"revocation here", [&] { return here.RevokeSessions(ada.ID, 200).value_or(false); }},
      {"group change here", [&] { return here.SetUserGroups(bob.ID, {}).value_or(false); }},
      {"deletion here", [&] { return here.DeleteUser(dee.ID, NowSeconds() - 60).has_value(); }},
      {"prune that drops a row there", [&] { return there->PruneRevocations(30).has_value(); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::int64_t here_before = Version(here);
    const std::int64_t there_before = Version(*there);
    ASSERT_TRUE(step.change());
    const std::int64_t here_after = Version(here);
    EXPECT_NE(here_after, here_before);
    EXPECT_NE(Version(*there), there_before);
    // Asked again with nothing written, the same answer: the refresher reads only on a move.
    EXPECT_EQ(Version(here), here_after);
  }
  EXPECT_EQ(there->ListRevocations().value(), (std::vector<Revocation>{{ada.ID, 200}}));

  // Reading what the refresher reads is no change.
  const std::int64_t settled = Version(here);
  ASSERT_TRUE(there->ListRevocations().has_value());
  ASSERT_TRUE(there->ListGroupMemberships().has_value());
  ASSERT_TRUE(here.ListRevocations().has_value());
  ASSERT_TRUE(here.GetUserGroups(bob.ID).has_value());
  EXPECT_EQ(Version(here), settled);
}

// The same as the refresher of one replica sees it, one cycle at a time, while another replica
// writes: each cycle after a change publishes it.
TEST_P(StoreEnginesDataVersion, TheRefresherOfOneHandleSeesChangesMadeThroughAnother) {
  const auto there = Open();
  const User ada = Create("ada@example.com");
  const User bob = Create("bob@example.com");
  access::AccessSnapshot snapshot;
  access::SnapshotRefresher refresher(snapshot, access::StoreSource(*db_));
  ASSERT_TRUE(refresher.Refresh().has_value());
  EXPECT_FALSE(snapshot.Voids(ada.ID, 1000));

  ASSERT_EQ(there->RevokeSessions(ada.ID, 1000), true);
  ASSERT_TRUE(refresher.Refresh().has_value());
  EXPECT_TRUE(snapshot.Voids(ada.ID, 1000));
  EXPECT_FALSE(snapshot.Voids(ada.ID, 1001));

  ASSERT_EQ(there->SetUserGroups(bob.ID, {"ops", "dev"}), true);
  ASSERT_TRUE(refresher.Refresh().has_value());
  const access::UserGroups* groups = snapshot.GroupsOf(bob.ID);
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(groups->joined, "dev,ops");

  const std::int64_t deleted_at = NowSeconds();
  ASSERT_TRUE(there->DeleteUser(bob.ID, deleted_at).has_value());
  ASSERT_TRUE(refresher.Refresh().has_value());
  EXPECT_EQ(snapshot.GroupsOf(bob.ID), nullptr);
  EXPECT_TRUE(snapshot.Voids(bob.ID, deleted_at));
}

// The prune runs in every replica; one whose clock runs a month ahead (and wrote a row by it)
// must still leave every row that can void a cookie, whoever wrote it: a deleted user's row is
// all that keeps their cookies out of /auth. The store's clock decides, not the process's.
TEST_P(StoreEnginesDataVersion, APruneFromAProcessWhoseClockRunsAheadDropsNoYoungRow) {
  constexpr std::int64_t kDay = 86'400;
  constexpr std::int64_t kMaxAge = sessions::SignedValueCodec::kMaxAgeSeconds;
  const std::int64_t now = NowSeconds();
  const std::int64_t ahead = now + kMaxAge + kDay;
  const User recent = Create("recent@example.com");
  const User by_ahead = Create("ahead@example.com");
  const User old = Create("old@example.com");
  ASSERT_TRUE(db_->DeleteUser(recent.ID, now - kDay).has_value());
  ASSERT_TRUE(db_->DeleteUser(by_ahead.ID, ahead).has_value());
  ASSERT_TRUE(db_->DeleteUser(old.ID, now - kMaxAge - kDay).has_value());

  ASSERT_TRUE(access::StoreSource(*db_).prune().has_value());
  EXPECT_EQ(db_->ListRevocations().value(),
            (std::vector<Revocation>{{recent.ID, now - kDay}, {by_ahead.ID, ahead}}));
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreEnginesDataVersion,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

class StoreEnginesMetrics : public EngineTest {};

// Each operation is timed under one name whichever engine answers it.
TEST_P(StoreEnginesMetrics, OperationsAreTimedUnderTheirNames) {
  metrics::Registry registry("0", std::chrono::system_clock::time_point(), kStoreOperationNames);
  registry.NameRoutes({});
  const auto db = Open(&registry);
  const User user = CreateUser(*db, "timed@example.com");
  ASSERT_TRUE(db->GetUser(user.ID).has_value());
  ASSERT_TRUE(db->GetUser(user.ID + 1).error().kind == ErrorKind::kNotFound);
  const std::string scrape = registry.Scrape();
  auto count = [&scrape](std::string_view operation) {
    const std::string series = "corvane_store_operation_duration_seconds_count{operation=\"" +
                               std::string(operation) + "\"} ";
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(series)) return line.substr(series.size());
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(count("create_user"), "1");
  // A failed operation is timed too.
  EXPECT_EQ(count("get_user"), "2");
  EXPECT_EQ(count("create_user_with_credential"), "0");
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreEnginesMetrics,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

// On PostgreSQL the version is a row that only the changes the refresher reads raise: a write
// that changes none of them leaves it, and it outlives a restart of the server.
class StoreDataVersionRow : public EngineTest {};

TEST_P(StoreDataVersionRow, OnlyChangesMoveItAndItSurvivesARestart) {
  const User user = Create("ada@example.com");
  Exec("",
       "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN RAISE EXCEPTION 'refused'; END$$;"
       "CREATE TRIGGER refuse_delete BEFORE DELETE ON users FOR EACH ROW EXECUTE FUNCTION "
       "refuse()");
  const struct {
    const char* name;
    std::function<bool()> write;
  } unchanged[] = {
      {"revocation for a missing user",
       [&] { return db_->RevokeSessions(user.ID + 1, 100) == false; }},
      {"groups of a missing user",
       [&] { return db_->SetUserGroups(user.ID + 1, {"ops"}) == false; }},
      {"prune with nothing to drop", [&] { return db_->PruneRevocations(100).has_value(); }},
      {"deletion the database refuses", [&] { return !db_->DeleteUser(user.ID).has_value(); }},
      {"deletion of a missing user", [&] { return db_->DeleteUser(user.ID + 100).has_value(); }},
      {"a new user", [&] { return Create("bob@example.com").ID > user.ID; }},
      {"an approval", [&] { return db_->ApproveUser(user.ID).has_value(); }},
  };
  for (const auto& c : unchanged) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = Version(*db_);
    ASSERT_TRUE(c.write());
    EXPECT_EQ(Version(*db_), before);
  }

  ASSERT_EQ(db_->RevokeSessions(user.ID, 100), true);
  const std::int64_t before = Version(*db_);
  EngineServer()->Restart();
  EXPECT_EQ(Version(*db_), before);
  EXPECT_EQ(Version(*Open()), before);
  ASSERT_EQ(db_->RevokeSessions(user.ID, 200), true);
  EXPECT_NE(Version(*db_), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreDataVersionRow, ::testing::Values(EngineKind::kPostgres),
                         EngineName);

}  // namespace
}  // namespace corvane::database::testing
