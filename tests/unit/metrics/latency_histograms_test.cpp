// Bucket choice at and around the bounds ("le" is inclusive), the +Inf bucket, the sum.
#include "metrics/latency_histograms.h"

#include <gtest/gtest.h>

namespace corvane::metrics {
namespace {

using std::chrono::nanoseconds;

TEST(LatencyHistograms, ChoosesTheFirstBoundNotBelowTheValue) {
  struct Case {
    nanoseconds elapsed;
    std::size_t bucket;
  };
  const Case cases[] = {
      {nanoseconds(0), 0},
      {nanoseconds(-5), 0},  // a clock that went backwards counts as no time
      {nanoseconds(500'000), 0},
      {nanoseconds(500'001), 1},
      {nanoseconds(1'000'000), 1},
      {nanoseconds(2'500'000), 2},
      {nanoseconds(999'999'999), 10},
      {nanoseconds(1'000'000'000), 10},
      {nanoseconds(1'000'000'001), 11},
      {std::chrono::seconds(5), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    LatencyHistograms histograms(2);
    histograms.Observe(1, c.elapsed);
    const auto reading = histograms.Read(1);
    for (std::size_t i = 0; i < LatencyHistograms::kBuckets; ++i) {
      EXPECT_EQ(reading.buckets[i], i == c.bucket ? 1u : 0u) << "bucket " << i;
    }
    EXPECT_EQ(reading.count, 1u);
    EXPECT_EQ(histograms.Read(0).count, 0u);  // the other series saw nothing
  }
}

TEST(LatencyHistograms, SumsInSeconds) {
  LatencyHistograms histograms(1);
  histograms.Observe(0, nanoseconds(250'000'000));
  histograms.Observe(0, nanoseconds(1'500'000'000));
  histograms.Observe(0, nanoseconds(300));
  const auto reading = histograms.Read(0);
  EXPECT_EQ(reading.count, 3u);
  EXPECT_DOUBLE_EQ(reading.sum_seconds, 1.7500003);
}

}  // namespace
}  // namespace corvane::metrics
