// The JSON writer behind every response body and structured log line.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "json/value.h"

namespace corvane::json {

// Compact encoding of `value`, without the trailing line feed. Fails (and writes nothing
// usable) for values without a JSON form: a non-finite number, a year outside 0..9999.
Result<std::string> Marshal(const Value& value);

// Appends `text` as a JSON string: HTML-safe (\u003c \u003e \u0026), \u2028 and \u2029
// escaped, each byte that is not part of valid UTF-8 written as \ufffd.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace corvane::json
