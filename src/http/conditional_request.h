// Conditional requests (RFC 9110 section 13) against a file's modification time. Our files
// have no entity tags, so only "*" matches one.
#pragma once

#include <cstdint>

#include "http/message.h"

namespace corvane::http {

enum class Precondition { kProceed, kNotModified, kFailed };

// If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since in the order of
// section 13.2.2. `mtime` is whole seconds since the epoch, or 0 when the file has no
// usable modification time, which skips the date tests.
Precondition EvaluatePreconditions(const Request& request, std::int64_t mtime);

// If-Modified-Since alone, for a GET or HEAD: what a directory listing honours.
bool NotModifiedSince(const Request& request, std::int64_t mtime);

// Whether a Range header may be acted on: true without If-Range, else only when its date
// equals `mtime` (section 13.1.5).
bool RangeConditionHolds(const Request& request, std::int64_t mtime);

}  // namespace corvane::http
