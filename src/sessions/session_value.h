// The values a cookie session holds, and their self-describing payload encoding: a JSON
// object whose members are true/false, integers, strings or null, so each value keeps its kind.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace corvane::sessions {

// Null is a stored value: a key set to null stays in the map, and reads as absent.
using SessionValue = std::variant<std::nullptr_t, bool, std::int64_t, std::string>;
using SessionValues = std::map<std::string, SessionValue, std::less<>>;

Result<std::string> SerializeValues(const SessionValues& values);

// Strict: one JSON object and nothing after it; integers within signed 64 bits and written
// without fraction or exponent; no arrays, objects or fractions as values.
Result<SessionValues> DeserializeValues(std::string_view payload);

// "map[authenticated:true user_email:a@b user_id:7]": keys ascending, null as <nil>.
std::string FormatValues(const SessionValues& values);

}  // namespace corvane::sessions
