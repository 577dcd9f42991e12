// Flattening works on code points; defanging on bytes of the flattened text, where every byte
// of a UTF-8 sequence is at or above 0x80 and so never mistaken for ASCII punctuation.
#include "notify/defang.h"

#include <cstddef>
#include <cstdint>

#include "common/ascii.h"
#include "common/utf8.h"

namespace corvane::notify {
namespace {

bool IsFlattened(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0x061c ||
         cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string Flatten(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t len = Utf8Sequence(s + i, text.size() - i, cp);
    if (len == 0) {
      AppendUtf8(out, 0xfffd);
      ++i;
      continue;
    }
    if (IsFlattened(cp)) {
      out += ' ';
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

constexpr bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A byte of a host name's label as a link detector reads one.
constexpr bool IsLabelByte(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || static_cast<unsigned char>(c) >= 0x80;
}

constexpr bool IsSchemeByte(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}

// "Ann. Smith" and "end." keep their full stops; "evil.test", "10.0.0.1" and "пример.рф" do not.
std::string DefangDots(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool joins = text[i] == '.' && i > 0 && i + 1 < text.size() && IsLabelByte(text[i - 1]) &&
                       IsLabelByte(text[i + 1]);
    if (joins) {
      out += "[.]";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string DefangSchemes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    std::size_t start = at;
    while (start > 0 && IsSchemeByte(text[start - 1])) --start;
    while (start < at && !IsAsciiLetter(text[start])) ++start;  // a scheme starts with a letter
    if (start == at) continue;  // no scheme: nothing links "://" alone
    std::string scheme(text.substr(start, at - start));
    out.append(text.substr(copied, start - copied));
    const std::string lower = AsciiLower(scheme);
    if (lower == "http" || lower == "https") {
      const auto cross = [](char t) { return t == 't' ? 'x' : 'X'; };
      scheme[1] = cross(scheme[1]);
      scheme[2] = cross(scheme[2]);
      out += scheme;
      out += "://";
    } else {
      out += scheme;
      out += "[:]//";
    }
    copied = at + 3;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string Defang(std::string_view text) { return DefangSchemes(DefangDots(Flatten(text))); }

}  // namespace corvane::notify
