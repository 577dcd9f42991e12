// The refresher: reads only when the store's version moves, keeps the last snapshot through
// failures, and swaps snapshots under readers on many threads (run under ThreadSanitizer by
// scripts/test-tsan and scripts/ci-extra).
#include "access/snapshot_refresher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "log/log.h"

namespace corvane::access {
namespace {

using database::Revocation;

// A store double whose answers the test sets; safe to change while the refresher runs.
class FakeStore {
 public:
  SnapshotSource Source() {
    return SnapshotSource{
        [this]() -> Result<std::int64_t> {
          std::lock_guard lock(mutex_);
          ++version_calls_;
          if (fail_version_) return Fail("version unavailable");
          return version_;
        },
        [this]() -> Result<std::vector<Revocation>> {
          std::lock_guard lock(mutex_);
          ++reads_;
          if (fail_read_) return Fail("read failed");
          return rows_;
        },
        {},
        {},
    };
  }
  void Set(std::int64_t version, std::vector<Revocation> rows) {
    std::lock_guard lock(mutex_);
    version_ = version;
    rows_ = std::move(rows);
  }
  void FailVersion(bool fail) {
    std::lock_guard lock(mutex_);
    fail_version_ = fail;
  }
  void FailRead(bool fail) {
    std::lock_guard lock(mutex_);
    fail_read_ = fail;
  }
  int Reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int VersionCalls() const {
    std::lock_guard lock(mutex_);
    return version_calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t version_ = 1;
  std::vector<Revocation> rows_;
  bool fail_version_ = false;
  bool fail_read_ = false;
  int reads_ = 0;
  int version_calls_ = 0;
};

// Captures the log lines for the test's lifetime.
class CapturedLog {
 public:
  CapturedLog() {
    log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { log::SetSink({}); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Polls until `done` holds; the bound only keeps a broken build from hanging.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(SnapshotRefresher, ReadsOnlyWhenTheVersionMoves) {
  FakeStore store;
  AccessSnapshot revocations;
  SnapshotRefresher refresher(revocations, store.Source());
  store.Set(1, {{5, 100}});
  const struct {
    const char* name;
    std::int64_t version;
    std::vector<Revocation> rows;
    int reads_after;
    bool voids_5_at_150;
  } steps[] = {
      {"the first cycle always reads", 1, {{5, 100}}, 1, false},
      {"same version: the rows are not read", 1, {{5, 200}}, 1, false},
      {"new version: read and published", 2, {{5, 200}}, 2, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    store.Set(step.version, step.rows);
    ASSERT_TRUE(refresher.Refresh().has_value());
    EXPECT_EQ(store.Reads(), step.reads_after);
    EXPECT_EQ(revocations.Voids(5, 150), step.voids_5_at_150);
  }
}

TEST(SnapshotRefresher, FailuresKeepTheLastSnapshotAndAreRetried) {
  FakeStore store;
  AccessSnapshot revocations;
  SnapshotRefresher refresher(revocations, store.Source());
  store.Set(1, {{5, 100}});
  ASSERT_TRUE(refresher.Refresh().has_value());

  store.Set(2, {{6, 100}});
  store.FailVersion(true);
  EXPECT_FALSE(refresher.Refresh().has_value());
  store.FailVersion(false);
  store.FailRead(true);
  const auto failed = refresher.Refresh();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "read failed");
  EXPECT_TRUE(revocations.Voids(5, 100));
  EXPECT_FALSE(revocations.Voids(6, 100));

  // The version has not moved again since the failed read; the rows are read all the same.
  store.FailRead(false);
  ASSERT_TRUE(refresher.Refresh().has_value());
  EXPECT_FALSE(revocations.Voids(5, 100));
  EXPECT_TRUE(revocations.Voids(6, 100));
}

TEST(SnapshotRefresher, ThreadLogsOncePerFailureStreakAndStops) {
  const CapturedLog captured;
  FakeStore store;
  AccessSnapshot revocations;
  SnapshotRefresher refresher(revocations, store.Source(), std::chrono::milliseconds(1));
  store.Set(1, {{5, 100}});
  store.FailRead(true);
  refresher.Start();
  ASSERT_TRUE(Eventually([&] { return store.Reads() >= 5; }));
  store.FailRead(false);
  ASSERT_TRUE(Eventually([&] { return revocations.Voids(5, 100); }));
  store.Set(2, {});
  ASSERT_TRUE(Eventually([&] { return !revocations.Voids(5, 100); }));
  refresher.Stop();
  const int calls = store.VersionCalls();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(store.VersionCalls(), calls);

  const auto lines = captured.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"level\":\"error\",\"msg\":\"Failed to refresh session revocations, "
                          "keeping the last ones: read failed\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"msg\":\"Session revocations refreshed again\""), std::string::npos)
      << lines[1];
}

// Readers on many threads while the refresher swaps between two snapshots as fast as it can.
// Both hold user 1 revoked up to second 10, so every reader must see exactly that whichever
// snapshot it meets; a torn or freed snapshot shows as a wrong answer or a sanitizer report.
TEST(SnapshotRefresher, ReadersOnManyThreadsWhileItSwaps) {
  std::vector<Revocation> odd, even;
  odd.push_back({1, 10});
  even.push_back({1, 10});
  for (std::int64_t id = 2; id < 2000; ++id) (id % 2 ? odd : even).push_back({id, 20});

  std::atomic<std::int64_t> version{0};
  SnapshotSource source{
      [&version]() -> Result<std::int64_t> { return version.fetch_add(1) + 1; },
      [&version, &odd, &even]() -> Result<std::vector<Revocation>> {
        return version.load() % 2 ? odd : even;
      },
      {},
      {},
  };
  AccessSnapshot revocations;
  SnapshotRefresher refresher(revocations, std::move(source), std::chrono::milliseconds(0));
  ASSERT_TRUE(refresher.Refresh().has_value());
  refresher.Start();

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<std::int64_t> lookups{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      std::int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        if (!revocations.Voids(1, 10) || revocations.Voids(1, 11)) wrong.fetch_add(1);
        (void)revocations.Voids(2 + (n + t) % 1998, 15);
        ++n;
      }
      lookups.fetch_add(n);
    });
  }
  ASSERT_TRUE(Eventually([&] { return version.load() > 200 && lookups.load() == 0; }));
  stop = true;
  for (auto& reader : readers) reader.join();
  refresher.Stop();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(lookups.load(), 0);
}

}  // namespace
}  // namespace corvane::access
