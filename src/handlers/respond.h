// The two response writers every handler ends with, and the named answers that each
// handler group lists for its refusals and failures.
#pragma once

#include <string_view>

#include "http/message.h"
#include "json/value.h"

namespace corvane::handlers {

// Content-Type application/json and the encoded value with a line feed; the status is left
// as the handler set it. A value without a JSON form gets a plain-text 500 instead.
void writeJSON(http::Response& response, const json::Value& value);

// Content-Type application/json, the status, and {"error": message} with a line feed.
void writeError(http::Response& response, std::string_view message, int status);

// One entry of a handler group's table: the status and the text of {"error": ...}.
struct Answer {
  int status;
  std::string_view message;
};

// A new response carrying `answer` as writeError writes it.
http::Response Reply(const Answer& answer);

}  // namespace corvane::handlers
