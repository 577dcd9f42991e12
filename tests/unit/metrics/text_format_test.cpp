// The exposition text byte for byte: escaping, sample lines, histograms.
#include "metrics/text_format.h"

#include <gtest/gtest.h>

#include <array>

namespace corvane::metrics {
namespace {

TEST(EscapeLabelValue, EscapesBackslashQuoteAndLineFeedOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The raw string that spans two lines holds a backslash, a quote and a line feed, and must
  // become six characters. Escaping the backslash after the others would double the backslashes
  // just added.
  const Case cases[] = {
      {"/api/users/{id}", "/api/users/{id}"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\b)", R"(a\\b)"},
      {"a\nb", R"(a\nb)"},
      {R"(\"
)",
       R"(\\\"\n)"},
      {"tab\tand \xc3\xa9", "tab\tand \xc3\xa9"},  // everything else as it is, UTF-8 included
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeLabelValue(c.in), c.out);
  }
}

TEST(TextFormat, WritesFamiliesAndSamples) {
  TextFormat out;
  // Help text escapes the backslash and the line feed but leaves quotes alone, unlike the label
  // value below.
  out.Family("corvane_things_total", "counter", "Things\nwith a \\ and \"quotes\".");
  const Label labels[] = {{"kind", "a\"b"}, {"code", "2xx"}};
  // The largest 64-bit unsigned value: going through a double or a signed integer would change its
  // digits.
  out.Sample("corvane_things_total", labels, std::uint64_t{18446744073709551615u});
  out.Family("corvane_level", "gauge", "A level.");
  out.Sample("corvane_level", {}, std::int64_t{-3});
  // All digits must survive; a stream's default precision of six would print 1.766e+09.
  out.Sample("corvane_level", {}, 1766000000.25);
  EXPECT_EQ(out.Take(),
            "# HELP corvane_things_total Things\\nwith a \\\\ and \"quotes\".\n"
            "# TYPE corvane_things_total counter\n"
            "corvane_things_total{kind=\"a\\\"b\",code=\"2xx\"} 18446744073709551615\n"
            "# HELP corvane_level A level.\n"
            "# TYPE corvane_level gauge\n"
            "corvane_level -3\n"
            "corvane_level 1766000000.25\n");
}

TEST(TextFormat, WritesHistogramsCumulativelyWithInf) {
  TextFormat out;
  const std::array<double, 3> bounds = {0.0005, 0.25, 1.0};
  // Counts are given per bucket, one more than there are bounds, and written as running sums: 2,
  // 2+0=2, 2+3=5, 5+1=6. The final sum is both the +Inf bucket and the _count line.
  const std::array<std::uint64_t, 4> counts = {2, 0, 3, 1};  // the last beyond every bound
  const Label labels[] = {{"operation", "get_user"}};
  out.Histogram("corvane_op_seconds", labels, bounds, counts, 2.5);
  EXPECT_EQ(out.Take(),
            "corvane_op_seconds_bucket{operation=\"get_user\",le=\"0.0005\"} 2\n"
            "corvane_op_seconds_bucket{operation=\"get_user\",le=\"0.25\"} 2\n"
            "corvane_op_seconds_bucket{operation=\"get_user\",le=\"1\"} 5\n"
            "corvane_op_seconds_bucket{operation=\"get_user\",le=\"+Inf\"} 6\n"
            "corvane_op_seconds_sum{operation=\"get_user\"} 2.5\n"
            "corvane_op_seconds_count{operation=\"get_user\"} 6\n");
}

TEST(TextFormat, HistogramWithoutLabelsHasOnlyLe) {
  TextFormat out;
  const std::array<double, 1> bounds = {0.1};
  const std::array<std::uint64_t, 2> counts = {0, 0};
  // With no labels, le must not follow a stray comma, and the sum and count lines carry no braces
  // at all.
  out.Histogram("h", {}, bounds, counts, 0.0);
  EXPECT_EQ(out.Take(),
            "h_bucket{le=\"0.1\"} 0\n"
            "h_bucket{le=\"+Inf\"} 0\n"
            "h_sum 0\n"
            "h_count 0\n");
}

}  // namespace
}  // namespace corvane::metrics
