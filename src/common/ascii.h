// ASCII text helpers for protocol syntax: locale-free case folding and comparison, trimming
// over a named character set, and the token characters of header grammars. Inline, and all
// but the lower-cased copy allocation-free: the cookie reader on the forward-auth path calls
// them for every byte.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Only 'A'..'Z' change; other bytes, those of UTF-8 sequences included, stay as they are.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A copy with 'A'..'Z' lower-cased, for keys compared many times after.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Equal up to the case of ASCII letters, as header names, units, schemes and host names
// are compared; every other byte must match exactly.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// The value of a hexadecimal digit, either case; -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Optional white space of the HTTP grammars (RFC 9110 section 5.6.3): space and tab only.
constexpr bool IsOws(char c) { return c == ' ' || c == '\t'; }

// What isspace() accepts in the "C" locale: space, tab, LF, VT, FF and CR.
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `text` without the leading and trailing bytes for which `trimmed` holds.
template <typename Predicate>
constexpr std::string_view TrimIf(std::string_view text, Predicate trimmed) {
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

constexpr std::string_view TrimOws(std::string_view text) { return TrimIf(text, IsOws); }
constexpr std::string_view TrimAsciiSpace(std::string_view text) {
  return TrimIf(text, IsAsciiSpace);
}

namespace ascii_internal {

// tchar (RFC 9110 section 5.6.2): digits, letters and "!#$%&'*+-.^_`|~". The same set as
// the older grammars' "any CHAR except CTLs or separators".
inline constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

}  // namespace ascii_internal

constexpr bool IsTokenChar(unsigned char c) { return ascii_internal::kTokenChars[c]; }

// A token: one or more token characters (a header name, a range unit, a cookie name).
constexpr bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The value of a hex digit in either case, or -1 for any other byte.
constexpr int AsciiHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace corvane
