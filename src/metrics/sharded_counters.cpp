// Shard assignment and the summing read.
#include "metrics/sharded_counters.h"

namespace corvane::metrics {

std::size_t ThreadShard() {
  static std::atomic<std::size_t> next{0};
  // The ticket is drawn once per thread and kept; the remainder maps it to a shard, so the 17th
  // thread shares shard 0 with the first.
  thread_local std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

ShardedCounters::ShardedCounters(std::size_t cells)
    : cells_(cells),
      lines_per_shard_((cells + kPerLine - 1) / kPerLine),
      lines_(kShards * lines_per_shard_) {}

std::uint64_t ShardedCounters::Sum(std::size_t cell) const {
  std::uint64_t total = 0;
  for (std::size_t shard = 0; shard < kShards; ++shard) {
    total += At(shard, cell).load(std::memory_order_relaxed);
  }
  return total;
}

}  // namespace corvane::metrics
