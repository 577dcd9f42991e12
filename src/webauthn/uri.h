// RFC 3986 URI references: a strict parser that splits a reference into its components and
// rejects anything outside the grammar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::webauthn {

// Components as written: nothing is decoded, normalised or case-folded.
struct Uri {
  std::optional<std::string> scheme;    // absent in a relative reference
  std::optional<std::string> userinfo;  // without the "@"
  std::optional<std::string> host;      // present exactly when there is an authority ("//");
                                        // may be empty ("file:///x"); IP literals keep "[...]"
  std::optional<std::string> port;      // digits after ":", possibly empty ("http://h:/")
  std::string path;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  bool is_absolute() const { return scheme.has_value(); }
};

// URI-reference = URI / relative-ref (RFC 3986 section 4.1). Only printable US-ASCII from the
// grammar's character classes is accepted: a control character, a space, a byte above 0x7F,
// a "%" not followed by two hex digits, a scheme not starting with a letter, a port with a
// non-digit, or a malformed IP literal is kMalformed, with a text naming the offset. IPv4
// addresses are accepted as the reg-names they also are. A bare host name ("example.org")
// parses as a relative reference whose path is that name.
Result<Uri> ParseUriReference(std::string_view text);

}  // namespace corvane::webauthn
