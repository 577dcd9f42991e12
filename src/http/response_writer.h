// Turns a Response into the bytes of an HTTP/1.1 answer. Kept apart from the socket code
// so the framing rules (and header-injection safety) are testable on their own.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace corvane::http {

struct WireOptions {
  bool head_request = false;  // answer carries headers only
  bool keep_alive = true;
  bool http10_request = false;  // a 1.0 client needs "Connection: keep-alive" to keep it
  std::string_view date;        // IMF-fixdate for the Date header
};

// Status line and header block, CRLF CRLF included. Content-Length is computed here
// (never taken from the handler); control bytes in values become spaces and fields with
// invalid names are dropped, so no stored text can inject a header.
std::string SerializeHead(const Response& response, const WireOptions& options);

// Whether a header value reaches an application behind a proxy byte for byte: no byte that
// SerializeHead rewrites, and no space or tab at either end, which proxies strip as optional
// white space.
bool HeaderValueArrivesUnchanged(std::string_view value);

// Whether a body may follow the head at all (not for 1xx, 204, 304).
bool StatusAllowsBody(int status);

}  // namespace corvane::http
