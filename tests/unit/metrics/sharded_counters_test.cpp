// Exact sums under many threads, cells that never bleed into each other, and a gauge raised
// and lowered on different threads.
#include "metrics/sharded_counters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace corvane::metrics {
namespace {

TEST(ShardedCounters, ManyThreadsSumExactly) {
  // More threads than shards, so some share a shard and race on the same cells.
  constexpr std::size_t kThreads = kShards * 2 + 3;
  constexpr std::uint64_t kAdds = 20'000;
  ShardedCounters counters(19);  // spans three cache lines per shard
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counters, t] {
      for (std::uint64_t i = 0; i < kAdds; ++i) {
        counters.Add(t % 19);
        counters.Add(18, 2);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (std::size_t cell = 0; cell < 19; ++cell) {
    SCOPED_TRACE(cell);
    std::uint64_t writers = 0;
    for (std::size_t t = 0; t < kThreads; ++t) writers += (t % 19 == cell) ? 1 : 0;
    const std::uint64_t doubled = cell == 18 ? kThreads * kAdds * 2 : 0;
    EXPECT_EQ(counters.Sum(cell), writers * kAdds + doubled);
  }
}

TEST(ShardedCounters, LoweringOnAnotherShardSumsToZero) {
  ShardedCounters gauge(1);
  std::thread up([&gauge] {
    for (int i = 0; i < 1000; ++i) gauge.Add(0);
  });
  up.join();
  std::thread down([&gauge] {
    for (int i = 0; i < 1000; ++i) gauge.Add(0, ~std::uint64_t{0});
  });
  down.join();
  gauge.Add(0);
  EXPECT_EQ(static_cast<std::int64_t>(gauge.Sum(0)), 1);
}

TEST(ShardedCounters, ThreadsSpreadOverShards) {
  std::vector<std::size_t> shards(kShards);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kShards; ++t) {
    threads.emplace_back([&shards, t] { shards[t] = ThreadShard(); });
  }
  for (auto& thread : threads) thread.join();
  std::sort(shards.begin(), shards.end());
  // Consecutive threads take consecutive shards: kShards threads started together cover them
  // all, unless other threads of this process took turns in between.
  EXPECT_EQ(std::unique(shards.begin(), shards.end()) - shards.begin(),
            static_cast<std::ptrdiff_t>(kShards));
}

}  // namespace
}  // namespace corvane::metrics
