// YAML 1.1 scalar resolution, written as small matchers over the type repository's patterns
// rather than as regular expressions, so every rule can be read off one function.
#include "config/yaml_scalar.h"

#include <array>
#include <utility>

namespace corvane::config {
namespace {

// Sorts the text of a plain scalar into one of six tags by its spelling alone: no number is
// converted and no range is checked. ResolvePlainScalar tries null, bool, int, float and timestamp
// in turn and falls back to string. The matchers work on views without copying the text. Some test
// a whole view, while TakeDigits, TakeChar and SkipBlanks shorten the caller's view from the
// front, so that a pattern reads as a chain of calls. ParseYAMLBool also yields the value, from
// the same table that decides the bool tag.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty view passes. Callers that need at least one character check for it themselves, while
// IsSexagesimalFloat relies on this to accept a bare final dot, as in "1:30.".
template <typename Pred>
bool AllOf(std::string_view s, Pred pred) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// Digits with YAML 1.1's optional "_" group separators.
bool IsDigitOrUnderscore(char c) { return IsDigit(c) || c == '_'; }

std::string_view DropSign(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  return s;
}

// The ":"-separated base-60 tail of a sexagesimal number: each part [0-5]?[0-9].
bool IsSexagesimalTail(std::string_view s) {
  if (s.empty()) return false;
  while (!s.empty()) {
    if (s.front() != ':') return false;
    s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && IsDigit(s[n])) ++n;
    // A two-digit part must stay below 60: "1:59" passes, "1:60" fails because '6' > '5'. A single
    // digit may be anything, as in "1:7".
    if (n == 0 || n > 2 || (n == 2 && s[0] > '5')) return false;
    s.remove_prefix(n);
  }
  return true;
}

bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// The sign goes before the prefix is looked at, so "-0x1F" is an int, while a lone "+" leaves
// nothing and is not. Length is unlimited, so a match does not mean that the value fits a machine
// integer.
bool IsInt(std::string_view text) {
  std::string_view s = DropSign(text);
  if (s.empty()) return false;
  if (s.starts_with("0b")) {
    s.remove_prefix(2);
    return !s.empty() && AllOf(s, [](char c) { return c == '0' || c == '1' || c == '_'; });
  }
  if (s.starts_with("0x")) {
    s.remove_prefix(2);
    return !s.empty() && AllOf(s, [](char c) { return IsHexDigit(c) || c == '_'; });
  }
  if (s == "0") return true;
  // A leading zero commits to octal: "017" is an int, but "08" and "08:30" fail here and in every
  // later test, and so resolve to strings.
  if (s.front() == '0') {
    s.remove_prefix(1);
    return AllOf(s, [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
  }
  if (!IsDigit(s.front())) return false;
  const std::size_t colon = s.find(':');
  const std::string_view head = s.substr(0, colon);
  if (!AllOf(head, IsDigitOrUnderscore)) return false;
  return colon == std::string_view::npos || IsSexagesimalTail(s.substr(colon));
}

// Decimal floats: digits with a fraction, an exponent, or both (".5", "1.", "1e5", "-2.5E-3").
bool IsDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  bool digits = false;
  if (i < s.size() && IsDigit(s[i])) {
    digits = true;
    while (i < s.size() && IsDigitOrUnderscore(s[i])) ++i;
  }
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    // The first character after the dot must be a digit to count, so "." and "._5" are not floats,
    // while "1." passes on its leading digit.
    if (i < s.size() && IsDigit(s[i])) digits = true;
    while (i < s.size() && IsDigitOrUnderscore(s[i])) ++i;
  }
  if (!digits) return false;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == start) return false;
    exponent = true;
  }
  // Plain "12" gets this far but has neither dot nor exponent, which leaves it to IsInt.
  return i == s.size() && (dot || exponent);
}

// Base-60 floats such as "190:20:30.15".
bool IsSexagesimalFloat(std::string_view s) {
  if (s.empty() || !IsDigit(s.front())) return false;
  const std::size_t colon = s.find(':');
  const std::size_t dot = s.rfind('.');
  // With the dot known to follow the colon, dot - colon below cannot wrap around.
  if (colon == std::string_view::npos || dot == std::string_view::npos || dot < colon) return false;
  return AllOf(s.substr(0, colon), IsDigitOrUnderscore) &&
         IsSexagesimalTail(s.substr(colon, dot - colon)) &&
         AllOf(s.substr(dot + 1), IsDigitOrUnderscore);
}

bool IsFloat(std::string_view text) {
  // Compared before the sign is dropped: "-.inf" is a float, but "-.nan" is not.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  const std::string_view s = DropSign(text);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  return IsDecimalFloat(s) || IsSexagesimalFloat(s);
}

// Consumes between `min` and `max` digits from the front of `s`.
bool TakeDigits(std::string_view& s, std::size_t min, std::size_t max) {
  std::size_t n = 0;
  while (n < max && n < s.size() && IsDigit(s[n])) ++n;
  // On failure `s` is left as it was; only a successful match consumes digits.
  if (n < min) return false;
  s.remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::size_t SkipBlanks(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
  s.remove_prefix(n);
  return n;
}

// "2001-12-14", or a date with time of day, optional fraction and optional zone
// ("2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5", "2001-12-15 2:59:43.10 Z").
bool IsTimestamp(std::string_view s) {
  // The date-only form is tried on a copy, so `s` is still whole for the longer form. That one
  // allows one-digit months and days but demands a time: "2001-1-4" alone is no timestamp.
  std::string_view date = s;
  if (TakeDigits(date, 4, 4) && TakeChar(date, '-') && TakeDigits(date, 2, 2) &&
      TakeChar(date, '-') && TakeDigits(date, 2, 2) && date.empty()) {
    return true;
  }
  if (!TakeDigits(s, 4, 4) || !TakeChar(s, '-') || !TakeDigits(s, 1, 2) || !TakeChar(s, '-') ||
      !TakeDigits(s, 1, 2)) {
    return false;
  }
  if (!TakeChar(s, 'T') && !TakeChar(s, 't') && SkipBlanks(s) == 0) return false;
  if (!TakeDigits(s, 1, 2) || !TakeChar(s, ':') || !TakeDigits(s, 2, 2) || !TakeChar(s, ':') ||
      !TakeDigits(s, 2, 2)) {
    return false;
  }
  // With a minimum of zero this cannot fail, so the result is ignored and "21:59:43." is accepted
  // too.
  if (TakeChar(s, '.')) TakeDigits(s, 0, s.size());
  SkipBlanks(s);
  if (s.empty() || s == "Z") return true;
  if (!TakeChar(s, '+') && !TakeChar(s, '-')) return false;
  if (!TakeDigits(s, 1, 2)) return false;
  if (TakeChar(s, ':') && !TakeDigits(s, 2, 2)) return false;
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
  // Spellings match exactly, letter case included: "yES" is in no row and gives nullopt.
  for (const auto& [spelling, value] : kBooleans) {
    if (text == spelling) return value;
  }
  return std::nullopt;
}

std::string_view ResolvePlainScalar(std::string_view text) {
  if (IsNull(text)) return "!!null";
  if (ParseYAMLBool(text)) return "!!bool";
  if (IsInt(text)) return "!!int";
  if (IsFloat(text)) return "!!float";
  if (IsTimestamp(text)) return "!!timestamp";
  return "!!str";
}

}  // namespace corvane::config
