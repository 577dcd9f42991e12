// Counters that many threads add to without a lock: one copy of every cell per shard, each
// thread adding to its own shard, and a read that sums the shards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane::metrics {

// Enough shards that the I/O threads of a large host rarely share one; threads beyond that
// share by turns, which costs contention but never correctness.
inline constexpr std::size_t kShards = 16;

// The shard of the calling thread, assigned in turn on its first call.
std::size_t ThreadShard();

class ShardedCounters {
 public:
  explicit ShardedCounters(std::size_t cells);

  ShardedCounters(const ShardedCounters&) = delete;
  ShardedCounters& operator=(const ShardedCounters&) = delete;
  // Moving hands over the lines whole; no thread may be adding meanwhile.
  ShardedCounters(ShardedCounters&&) = default;
  ShardedCounters& operator=(ShardedCounters&&) = default;

  std::size_t Cells() const { return cells_; }

  // Unsigned arithmetic wraps, so adding the two's complement of n takes n away: a gauge
  // raised on one shard and lowered on another still sums exactly.
  void Add(std::size_t cell, std::uint64_t n = 1) {
    At(ThreadShard(), cell).fetch_add(n, std::memory_order_relaxed);
  }

  std::uint64_t Sum(std::size_t cell) const;

 private:
  static constexpr std::size_t kPerLine = 8;  // 64-byte lines of 8-byte cells
  struct alignas(64) Line {
    std::atomic<std::uint64_t> cells[kPerLine] = {};
  };

  std::atomic<std::uint64_t>& At(std::size_t shard, std::size_t cell) {
    return lines_[shard * lines_per_shard_ + cell / kPerLine].cells[cell % kPerLine];
  }
  const std::atomic<std::uint64_t>& At(std::size_t shard, std::size_t cell) const {
    return lines_[shard * lines_per_shard_ + cell / kPerLine].cells[cell % kPerLine];
  }

  std::size_t cells_;
  std::size_t lines_per_shard_;
  // Whole lines per shard, so no two shards ever share a cache line.
  std::vector<Line> lines_;
};

}  // namespace corvane::metrics
