// The Prometheus text exposition format, version 0.0.4: HELP and TYPE lines per family,
// one line per sample, histograms as cumulative _bucket lines with +Inf, _sum and _count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvane::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

struct Label {
  std::string_view name;
  std::string_view value;
};

// A label value inside its double quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

// Builds one exposition. Names and label names are ours and known to be valid; label values
// and HELP texts are escaped.
class TextFormat {
 public:
  // Starts a family; every sample of it follows before the next family starts.
  void Family(std::string_view name, std::string_view type, std::string_view help);

  void Sample(std::string_view name, std::span<const Label> labels, std::uint64_t value);
  void Sample(std::string_view name, std::span<const Label> labels, std::int64_t value);
  void Sample(std::string_view name, std::span<const Label> labels, double value);

  // `counts` holds one count per bound and, last, those beyond every bound; they are written
  // cumulatively, the last as le="+Inf", which is also _count.
  void Histogram(std::string_view name, std::span<const Label> labels,
                 std::span<const double> bounds, std::span<const std::uint64_t> counts, double sum);

  std::string Take() { return std::move(out_); }

 private:
  void Head(std::string_view name, std::span<const Label> labels, std::string_view extra_name = {},
            std::string_view extra_value = {});

  std::string out_;
};

}  // namespace corvane::metrics
