// Durations as settings write them: decimal digits and one unit letter.
#pragma once

#include <chrono>
#include <string_view>

#include "common/error.h"

namespace corvane::config {

// "90s", "15m", "24h", "7d": digits, then s, m, h or d; nothing else (no sign, no blanks, no
// fractions, no zero). A value past a hundred years is refused rather than wrapped.
Result<std::chrono::seconds> ParseDuration(std::string_view text);

}  // namespace corvane::config
