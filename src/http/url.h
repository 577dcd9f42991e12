// Request-target parsing, percent-decoding and escaping, and lexical path cleaning.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/path.h"

namespace corvane::http {

struct RequestTarget {
  std::string scheme;     // only for absolute-form targets
  std::string authority;  // only for absolute-form targets
  std::string path;       // percent-decoded
  std::string raw_query;  // without '?', still encoded
};

// Accepts origin-form ("/a?b"), absolute-form ("http://h/a?b") and "*". Refuses control
// bytes and malformed percent-escapes.
Result<RequestTarget> ParseRequestTarget(std::string_view target);

// Decodes %XX escapes; '+' stays '+' (it is not a space in a path).
Result<std::string> PercentDecode(std::string_view text);

// Escapes a decoded path for a Location header: unreserved characters, '/' and the
// sub-delimiters that may stand in a path segment stay; everything else becomes %XX.
std::string EscapePath(std::string_view path);

// Escapes one name as a path segment of a relative reference: unreserved characters and
// the sub-delimiters and '@' stay. Unlike EscapePath, ':' is escaped as well, so a name
// such as "a:b" cannot be read as a scheme, and '/' so it stays one segment.
std::string EscapeSegment(std::string_view name);

// A raw query as it may go back out in a Location header: verbatim but for bytes that have
// no business in a header value (controls, space, non-ASCII) and '#', which would start a
// fragment; those become %XX.
std::string EscapeQueryForLocation(std::string_view raw_query);

using corvane::CleanPath;

// The router's form: rooted, cleaned, and keeping a trailing "/" the request had
// (unless the result is "/" itself); "" becomes "/".
std::string CleanRequestPath(std::string_view path);

}  // namespace corvane::http
