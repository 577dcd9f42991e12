// Content-type detection from a file's first bytes, by the WHATWG MIME Sniffing
// Standard's "rules for identifying an unknown MIME type" with the sniff-scriptable flag set.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::http {

// How many leading bytes DetectContentType looks at; callers need read no more.
inline constexpr std::size_t kSniffLength = 512;

// Always answers a type: "application/octet-stream" when nothing else fits. Text types
// carry a charset ("text/html; charset=utf-8"). Bytes past kSniffLength are ignored.
std::string_view DetectContentType(std::string_view data);

}  // namespace corvane::http
