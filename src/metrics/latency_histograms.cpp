// Bucket choice by integer nanoseconds, so a bound is met exactly ("le" is inclusive).
#include "metrics/latency_histograms.h"

#include <algorithm>

namespace corvane::metrics {
namespace {

constexpr std::array<std::int64_t, kLatencyBounds.size()> BoundsInNanoseconds() {
  std::array<std::int64_t, kLatencyBounds.size()> out{};
  for (std::size_t i = 0; i < kLatencyBounds.size(); ++i) {
    // Every bound is a whole number of microseconds; rounding removes the binary fraction.
    out[i] = static_cast<std::int64_t>(kLatencyBounds[i] * 1e6 + 0.5) * 1000;
  }
  return out;
}

constexpr auto kBoundsNs = BoundsInNanoseconds();

}  // namespace

LatencyHistograms::LatencyHistograms(std::size_t series) : cells_(series * kCellsPerSeries) {}

void LatencyHistograms::Observe(std::size_t series, std::chrono::nanoseconds elapsed) {
  const std::int64_t ns = std::max<std::int64_t>(0, elapsed.count());
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(kBoundsNs.begin(), kBoundsNs.end(), ns) - kBoundsNs.begin());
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
