// HTTP dates (RFC 9110 section 5.6.7): IMF-fixdate out; IMF-fixdate, RFC 850 and asctime in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::http {

using SystemTime = std::chrono::system_clock::time_point;

// "Sun, 06 Nov 1994 08:49:37 GMT"; sub-second parts are dropped.
std::string FormatHTTPDate(SystemTime t);

// Any of the three forms a recipient must accept; nullopt when none fits.
std::optional<SystemTime> ParseHTTPDate(std::string_view text);

// As above, with the clock reading that decides the century of an RFC 850 two-digit year:
// the year with those digits that lies within 50 years of `now`'s year.
std::optional<SystemTime> ParseHTTPDate(std::string_view text, SystemTime now);

}  // namespace corvane::http
