// The system's description of an errno value, for failure texts and log lines.
#pragma once

#include <string>
#include <system_error>

#include "common/ascii.h"

namespace corvane {

// As strerror(3) says it: "No such file or directory".
inline std::string ErrnoText(int err) { return std::generic_category().message(err); }

// A system's message with its first letter lower-cased, to stand after a colon: "open x: no
// such file or directory".
inline std::string LowercaseFirst(std::string text) {
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

inline std::string LowercaseErrnoText(int err) { return LowercaseFirst(ErrnoText(err)); }

}  // namespace corvane
