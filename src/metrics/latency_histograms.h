// Latency histograms over fixed bucket bounds, one series per label value, built on the
// sharded counters so that an observation takes no lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "metrics/sharded_counters.h"

namespace corvane::metrics {

// Upper bounds in seconds. A store operation on a local file takes well under a millisecond;
// the upper buckets catch SQLite's busy waits, which last up to 5 s (all beyond 1 s fall in
// +Inf).
inline constexpr std::array<double, 11> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                          0.05,   0.1,   0.25,   0.5,   1.0};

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
