// What a group may be called: the same rule for the administrator's edits and the rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::access {

// Short enough for a header value list, and only characters no proxy or application would
// read as a separator or need to escape.
inline constexpr std::size_t kMaxGroupNameLength = 64;

constexpr bool IsGroupName(std::string_view name) {
  if (name.empty() || name.size() > kMaxGroupNameLength) return false;
  for (const char c : name) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace corvane::access
