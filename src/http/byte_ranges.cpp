// Range parsing after RFC 9110 section 14.1.2, and the multipart framing of section 14.6.
#include "http/byte_ranges.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <random>

#include "common/ascii.h"

namespace corvane::http {
namespace {

std::string Decimal(std::uint64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// A non-empty run of digits; values past 2^64-1 saturate, which is "beyond any file".
std::optional<std::uint64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                ? std::numeric_limits<std::uint64_t>::max()
                : value * 10 + digit;
  }
  return value;
}

}  // namespace

RangePlan PlanRanges(std::string_view header, std::uint64_t size) {
  RangePlan plan;
  // Every range of an empty file is unsatisfiable; the empty file itself is the answer.
  if (size == 0) return plan;
  const auto eq = header.find('=');
  const std::string_view unit = header.substr(0, eq);
  if (eq == std::string_view::npos || !IsToken(unit)) {
    plan.kind = RangePlan::kRefused;
    return plan;
  }
  // A unit we do not serve means the Range field is ignored (section 14.2).
  if (!EqualsIgnoreCase(unit, "bytes")) return plan;

  std::uint64_t total = 0;
  std::string_view set = header.substr(eq + 1);
  while (true) {
    const auto comma = set.find(',');
    const std::string_view element = TrimOws(set.substr(0, comma));
    if (!element.empty()) {
      const auto dash = element.find('-');
      if (dash == std::string_view::npos) {
        plan.kind = RangePlan::kRefused;
        return plan;
      }
      std::optional<ByteRange> range;
      if (dash == 0) {
        const auto suffix = ParseDigits(element.substr(1));
        if (!suffix) {
          plan.kind = RangePlan::kRefused;
          return plan;
        }
        if (*suffix > 0) range = ByteRange{size - std::min(*suffix, size), size - 1};
      } else {
        const auto first = ParseDigits(element.substr(0, dash));
        const std::string_view last_text = element.substr(dash + 1);
        const auto last =
            last_text.empty() ? std::optional<std::uint64_t>(size - 1) : ParseDigits(last_text);
        if (!first || !last || (!last_text.empty() && *last < *first)) {
          plan.kind = RangePlan::kRefused;
          return plan;
        }
        if (*first < size) range = ByteRange{*first, std::min(*last, size - 1)};
      }
      if (range) {
        total += range->length();
        // Overlapping ranges that add up to more than the file would amplify the answer.
        if (total > size || plan.parts.size() == kMaxRanges) {
          plan.parts.clear();
          plan.kind = RangePlan::kWhole;
          return plan;
        }
        plan.parts.push_back(*range);
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  plan.kind = plan.parts.empty() ? RangePlan::kRefused : RangePlan::kParts;
  return plan;
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + Decimal(range.first) + "-" + Decimal(range.last) + "/" + Decimal(size);
}

std::string UnsatisfiedContentRange(std::uint64_t size) { return "bytes */" + Decimal(size); }

// A boundary only has to be absent from the content, which 128 random bits ensure; it
// needs no secrecy.
std::string MultipartBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int k = 0; k < 8; ++k, word >>= 4) out.push_back(kHex[word & 0xF]);
  }
  return out;
}

void AppendPartHeader(std::string& body, std::string_view boundary, bool first,
                      std::string_view type, const ByteRange& part, std::uint64_t size) {
  if (!first) body.append("\r\n");
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Type: ").append(type).append("\r\n");
  body.append("Content-Range: ").append(ContentRange(part, size)).append("\r\n\r\n");
}

void AppendCloseDelimiter(std::string& body, std::string_view boundary) {
  body.append("\r\n--").append(boundary).append("--\r\n");
}

}  // namespace corvane::http
