// Latency histograms over fixed bucket bounds, one series per label value, built on the
// sharded counters so that an observation takes no lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "metrics/sharded_counters.h"

namespace corvane::metrics {

// Upper bounds, kept in whole nanoseconds so that the bucket choice is exact and "le"
// inclusive. A store operation on a local file takes well under a millisecond; the upper
// buckets catch SQLite's busy waits, which last up to 5 s (all beyond 1 s fall in +Inf).
inline constexpr std::array<std::int64_t, 11> kLatencyBoundsNs = {
    500'000,    1'000'000,   2'500'000,   5'000'000,   10'000'000,   25'000'000,
    50'000'000, 100'000'000, 250'000'000, 500'000'000, 1'000'000'000};

inline constexpr std::array<double, kLatencyBoundsNs.size()> kLatencyBounds = [] {
  std::array<double, kLatencyBoundsNs.size()> seconds{};
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    seconds[i] = static_cast<double>(kLatencyBoundsNs[i]) / 1e9;
  }
  return seconds;
}();  // in seconds, for the exposition

class LatencyHistograms {
 public:
  // Per series: one count per bound, one for +Inf, and the sum in nanoseconds.
  static constexpr std::size_t kBuckets = kLatencyBounds.size() + 1;

  struct Reading {
    std::array<std::uint64_t, kBuckets>
        buckets{};  // not cumulative; the last is beyond every bound
    std::uint64_t count = 0;
    double sum_seconds = 0;
  };

  explicit LatencyHistograms(std::size_t series);

  void Observe(std::size_t series, std::chrono::nanoseconds elapsed);

  Reading Read(std::size_t series) const;

 private:
  static constexpr std::size_t kCellsPerSeries = kBuckets + 1;
  ShardedCounters cells_;
};

}  // namespace corvane::metrics
