// Reading the text of a DATE, DATETIME or TIMESTAMP column as a point in time, on civil
// calendar arithmetic alone, so the host's time zone never enters the result.
#pragma once

#include <chrono>
#include <string_view>

#include "common/error.h"

namespace corvane::database {

// Accepts, and nothing else:
//   YYYY-MM-DD
//   YYYY-MM-DD HH:MM:SS  or  YYYY-MM-DDTHH:MM:SS   (the first is what CURRENT_TIMESTAMP writes)
// where the time may carry a fraction ".d..." (dropped: stored times have whole seconds)
// and then a zone, "Z" or "+HH:MM" / "-HH:MM" (applied). Without a zone the text is UTC.
Result<std::chrono::sys_seconds> ParseDateTime(std::string_view text);

}  // namespace corvane::database
