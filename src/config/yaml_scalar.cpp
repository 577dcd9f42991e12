// YAML 1.1 scalar resolution, written as small matchers over the type repository's patterns
// rather than as regular expressions, so every rule can be read off one function.
#include "config/yaml_scalar.h"

#include <array>
#include <utility>

namespace corvane::config {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <typename Pred>
bool allOf(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Digits with YAML 1.1's optional "_" group separators.
bool isDigitOrUnderscore(char c) { return isDigit(c) || c == '_'; }

std::string_view dropSign(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return s;
}

// The ":"-separated base-60 tail of a sexagesimal number: each part [0-5]?[0-9].
bool isSexagesimalTail(std::string_view s) {
  if (s.empty()) return false;
  while (!s.empty()) {
    if (s.front() != ':') return false;
    s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && isDigit(s[n])) ++n;
    if (n == 0 || n > 2 || (n == 2 && s[0] > '5')) return false;
    s.remove_prefix(n);
  }
  return true;
}

bool isNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool isInt(std::string_view text) {
  std::string_view s = dropSign(text);
  if (s.empty()) return false;
  if (s.starts_with("0b")) {
    s.remove_prefix(2);
    return !s.empty() && allOf(s, [](char c) { return c == '0' || c == '1' || c == '_'; });
  }
  if (s.starts_with("0x")) {
    s.remove_prefix(2);
    return !s.empty() && allOf(s, [](char c) { return isHexDigit(c) || c == '_'; });
  }
  if (s == "0") return true;
  if (s.front() == '0') {
    s.remove_prefix(1);
    return allOf(s, [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
  }
  if (!isDigit(s.front())) return false;
  const std::size_t colon = s.find(':');
  const std::string_view head = s.substr(0, colon);
  if (!allOf(head, isDigitOrUnderscore)) return false;
  return colon == std::string_view::npos || isSexagesimalTail(s.substr(colon));
}

// Decimal floats: digits with a fraction, an exponent, or both (".5", "1.", "1e5", "-2.5E-3").
bool isDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  bool digits = false;
  if (i < s.size() && isDigit(s[i])) {
    digits = true;
    while (i < s.size() && isDigitOrUnderscore(s[i])) ++i;
  }
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    if (i < s.size() && isDigit(s[i])) digits = true;
    while (i < s.size() && isDigitOrUnderscore(s[i])) ++i;
  }
  if (!digits) return false;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
    exponent = true;
  }
  return i == s.size() && (dot || exponent);
}

// Base-60 floats such as "190:20:30.15".
bool isSexagesimalFloat(std::string_view s) {
  if (s.empty() || !isDigit(s.front())) return false;
  const std::size_t colon = s.find(':');
  const std::size_t dot = s.rfind('.');
  if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon) return false;
  return allOf(s.substr(0, colon), isDigitOrUnderscore) &&
         isSexagesimalTail(s.substr(colon, dot - colon)) &&
         allOf(s.substr(dot + 1), isDigitOrUnderscore);
}

bool isFloat(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  const std::string_view s = dropSign(text);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  return isDecimalFloat(s) || isSexagesimalFloat(s);
}

// Consumes between `min` and `max` digits from the front of `s`.
bool takeDigits(std::string_view& s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < max && n < s.size() && isDigit(s[n])) ++n;
  if (n < min) return false;
  s.remove_prefix(n);
  return true;
}

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::size_t skipBlanks(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
  s.remove_prefix(n);
  return n;
}

// "2001-12-14", or a date with time of day, optional fraction and optional zone
// ("2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5", "2001-12-15 2:59:43.10 Z").
bool isTimestamp(std::string_view s) {
  std::string_view date = s;
  if (takeDigits(date, 4, 4) && takeChar(date, '-') && takeDigits(date, 2, 2) &&
      takeChar(date, '-') && takeDigits(date, 2, 2) && date.empty()) {
    return true;
  }
  if (!takeDigits(s, 4, 4) || !takeChar(s, '-') || !takeDigits(s, 1, 2) || !takeChar(s, '-') ||
      !takeDigits(s, 1, 2)) {
    return false;
  }
  if (!takeChar(s, 'T') && !takeChar(s, 't') && skipBlanks(s) == 0) return false;
  if (!takeDigits(s, 1, 2) || !takeChar(s, ':') || !takeDigits(s, 2, 2) || !takeChar(s, ':') ||
      !takeDigits(s, 2, 2)) {
    return false;
  }
  if (takeChar(s, '.')) takeDigits(s, 0, s.size());
  skipBlanks(s);
  if (s.empty() || s == "Z") return true;
  if (!takeChar(s, '+') && !takeChar(s, '-')) return false;
  if (!takeDigits(s, 1, 2)) return false;
  if (takeChar(s, ':') && !takeDigits(s, 2, 2)) return false;
  return s.empty();
}

}  // namespace

std::optional<bool> ParseYAMLBool(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, bool>, 22> kBooleans{{
      {"y", true},    {"Y", true},      {"yes", true},    {"Yes", true},    {"YES", true},
      {"true", true}, {"True", true},   {"TRUE", true},   {"on", true},     {"On", true},
      {"ON", true},   {"n", false},     {"N", false},     {"no", false},    {"No", false},
      {"NO", false},  {"false", false}, {"False", false}, {"FALSE", false}, {"off", false},
      {"Off", false}, {"OFF", false},
  }};
  for (const auto& [spelling, value] : kBooleans) {
    if (text == spelling) return value;
  }
  return std::nullopt;
}

std::string_view ResolvePlainScalar(std::string_view text) {
  if (isNull(text)) return "!!null";
  if (ParseYAMLBool(text)) return "!!bool";
  if (isInt(text)) return "!!int";
  if (isFloat(text)) return "!!float";
  if (isTimestamp(text)) return "!!timestamp";
  return "!!str";
}

}  // namespace corvane::config
