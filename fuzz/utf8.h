// An independent UTF-8 check (RFC 3629: shortest forms only, no surrogates, nothing above
// U+10FFFF) for the targets whose readers promise valid text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Walks the text one sequence at a time: the lead byte fixes the length and the high bits, each
// continuation byte adds six more, and the finished value is then checked against its range. Empty
// text is valid.
inline bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t continuation = 0;
    std::uint32_t code_point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      code_point = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end fails here, before any read past it: E2 82 leaves 2 bytes
    // where 3 are needed.
    if (text.size() - i <= continuation) return false;
    for (std::size_t k = 1; k <= continuation; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Two-byte forms need no such check, since leads C0 and C1 are already refused.
    if (continuation == 2 && code_point < 0x800) return false;
    if (continuation == 3 && (code_point < 0x10000 || code_point > 0x10FFFF)) return false;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return false;
    i += continuation + 1;
  }
  return true;
}
