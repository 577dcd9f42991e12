// ParseDuration: the digits are read with a bound, so a long run cannot overflow.
#include "config/duration.h"

#include <cstdint>

namespace corvane::config {
namespace {

// Counting 366 days for every year gives 3,162,240,000 seconds, too many for 32 bits, so the
// multiplication starts from a 64-bit operand.
constexpr std::int64_t kMaxSeconds = std::int64_t{100} * 366 * 24 * 3600;

}  // namespace

Result<std::chrono::seconds> ParseDuration(std::string_view text) {
  auto refuse = [] { return Fail("want digits followed by s, m, h or d", ErrorKind::kMismatch); };
  // The shortest duration is one digit and its unit; this also keeps back() off an empty view.
  if (text.size() < 2) return refuse();
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    default: return refuse();
  }
  text.remove_suffix(1);
  std::int64_t count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return refuse();
    count = count * 10 + (c - '0');
    // Checked per digit, before the count can outgrow 64 bits: "36600d" lands exactly on the limit
    // and passes, "36601d" is refused.
    if (count * unit > kMaxSeconds) return Fail("longer than 100 years", ErrorKind::kMismatch);
  }
  if (count == 0) return Fail("must be longer than zero", ErrorKind::kMismatch);
  return std::chrono::seconds(count * unit);
}

}  // namespace corvane::config
