// Numbers go through std::to_chars: the shortest text that reads back as the same value.
#include "metrics/text_format.h"

#include <charconv>
#include <cmath>

namespace corvane::metrics {
namespace {

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  // Room for the longest value: 20 characters for a 64-bit integer, 24 for the shortest form of a
  // double, so the conversion cannot run out of space.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendDouble(std::string& out, double value) {
  // NaN and the infinities are handled first because std::to_chars would spell them "nan" and
  // "inf", not as the exposition format does.
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    AppendNumber(out, value);
  }
}

// A bucket bound as people write it ("0.0005", not "5e-04"); the value is the same either way.
std::string BoundText(double bound) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, bound, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// HELP text escapes backslash and line feed only; a double quote stays as it is.
void AppendHelp(std::string& out, std::string_view help) {
  for (const char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

// One pass over the input, so a backslash added for an escape is never escaped again: a"b becomes
// a\"b. The reserve covers text without escapes; each escape adds one character.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void TextFormat::Family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_.push_back(' ');
  AppendHelp(out_, help);
  out_ += "\n# TYPE ";
  out_ += name;
  out_.push_back(' ');
  out_ += type;
  out_.push_back('\n');
}

// Writes a sample line up to and including the space before the value; the caller appends the
// value and the line feed. The extra label goes last, an empty extra_name means there is none, and
// with no labels at all the braces are left out.
void TextFormat::Head(std::string_view name, std::span<const Label> labels,
                      std::string_view extra_name, std::string_view extra_value) {
  out_ += name;
  if (!labels.empty() || !extra_name.empty()) {
    out_.push_back('{');
    bool first = true;
    const auto label = [&](std::string_view label_name, std::string_view value) {
      if (!first) out_.push_back(',');
      first = false;
      out_ += label_name;
      out_ += "=\"";
      out_ += EscapeLabelValue(value);
      out_.push_back('"');
    };
    for (const Label& each : labels) label(each.name, each.value);
    if (!extra_name.empty()) label(extra_name, extra_value);
    out_.push_back('}');
  }
  out_.push_back(' ');
}

void TextFormat::Sample(std::string_view name, std::span<const Label> labels, std::uint64_t value) {
  Head(name, labels);
  AppendNumber(out_, value);
  out_.push_back('\n');
}

void TextFormat::Sample(std::string_view name, std::span<const Label> labels, std::int64_t value) {
  Head(name, labels);
  AppendNumber(out_, value);
  out_.push_back('\n');
}

void TextFormat::Sample(std::string_view name, std::span<const Label> labels, double value) {
  Head(name, labels);
  AppendDouble(out_, value);
  out_.push_back('\n');
}

// Expects one more count than bounds. Bounds 0.1 and 0.5 with counts 3, 2 and 1 give buckets of 3,
// 5 and 6, the last under +Inf, and a _count of 6.
void TextFormat::Histogram(std::string_view name, std::span<const Label> labels,
                           std::span<const double> bounds, std::span<const std::uint64_t> counts,
                           double sum) {
  const std::string bucket = std::string(name) + "_bucket";
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    cumulative += counts[i];
    // The conditional yields a temporary std::string, which lives until the end of this statement,
    // so the view passed to Head stays valid while it is read.
    Head(bucket, labels, "le", i < bounds.size() ? BoundText(bounds[i]) : "+Inf");
    AppendNumber(out_, cumulative);
    out_.push_back('\n');
  }
  Sample(std::string(name) + "_sum", labels, sum);
  // The running total has taken in every count by now, so _count always equals the last bucket
  // written.
  Sample(std::string(name) + "_count", labels, cumulative);
}

}  // namespace corvane::metrics
