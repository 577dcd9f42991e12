// An observation is two relaxed adds on the calling thread's shard: its bucket and the sum.
#include "metrics/latency_histograms.h"

#include <algorithm>

namespace corvane::metrics {

// Files each duration under one bucket and adds it to a nanosecond total. All series share one
// flat array, each owning thirteen adjacent cells: twelve buckets, then the sum.
LatencyHistograms::LatencyHistograms(std::size_t series) : cells_(series * kCellsPerSeries) {}

void LatencyHistograms::Observe(std::size_t series, std::chrono::nanoseconds elapsed) {
  const std::int64_t ns = std::max<std::int64_t>(0, elapsed.count());
  // The first bound not below the value wins: 1,000,000 ns lands in bucket 1, 1,000,001 ns in
  // bucket 2. Past the last bound the index is 11, the +Inf bucket.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kLatencyBoundsNs.begin(), kLatencyBoundsNs.end(), ns) -
      kLatencyBoundsNs.begin());
  const std::size_t base = series * kCellsPerSeries;
  cells_.Add(base + bucket);
  cells_.Add(base + kBuckets, static_cast<std::uint64_t>(ns));
}

LatencyHistograms::Reading LatencyHistograms::Read(std::size_t series) const {
  Reading reading;
  const std::size_t base = series * kCellsPerSeries;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    reading.buckets[i] = cells_.Sum(base + i);
    reading.count += reading.buckets[i];
  }
  reading.sum_seconds = static_cast<double>(cells_.Sum(base + kBuckets)) / 1e9;
  return reading;
}

}  // namespace corvane::metrics
