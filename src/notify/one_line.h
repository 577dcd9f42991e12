// Text made safe for one line, of a message or of a header field: every byte below 0x20 and
// DEL becomes a space; the rest, UTF-8 included, stays.
#pragma once

#include <string>
#include <string_view>

namespace corvane::notify {

inline std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace corvane::notify
