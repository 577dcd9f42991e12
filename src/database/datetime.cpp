// A strict reader for the date-time texts SQLite and its users write: fixed-width
// fields, range-checked, with the zone offset applied to reach UTC.
#include "database/datetime.h"

#include <cstddef>
#include <string>

namespace corvane::database {
namespace {

using namespace std::chrono;

// Reads `width` ASCII digits at `pos`; -1 when any of them is not a digit or the text ends.
int Digits(std::string_view text, std::size_t pos, std::size_t width) {
  // Tested before any read, so a short text gives -1 and callers need no length check of their
  // own.
  if (pos + width > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool At(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

std::unexpected<Error> Unreadable(std::string_view text) {
  return Fail("cannot read \"" + std::string(text) + "\" as a date and time",
              ErrorKind::kMalformed);
}

}  // namespace

// Reads the fields at fixed offsets, then moves pos over the optional fraction and zone; the text
// is accepted only when pos stops exactly at its end.
Result<sys_seconds> ParseDateTime(std::string_view text) {
  const int y = Digits(text, 0, 4);
  const int mo = Digits(text, 5, 2);
  const int d = Digits(text, 8, 2);
  if (y < 0 || mo < 0 || d < 0 || !At(text, 4, '-') || !At(text, 7, '-')) return Unreadable(text);
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // Digits admits any two-digit number; ok() refuses month 13 or 30 February, and 29 February
  // outside leap years.
  if (!date.ok()) return Unreadable(text);
  // A bare date means midnight UTC.
  if (text.size() == 10) return sys_seconds{sys_days{date}};

  if (!At(text, 10, ' ') && !At(text, 10, 'T')) return Unreadable(text);
  const int h = Digits(text, 11, 2);
  const int mi = Digits(text, 14, 2);
  const int s = Digits(text, 17, 2);
  if (h < 0 || mi < 0 || s < 0 || !At(text, 13, ':') || !At(text, 16, ':')) return Unreadable(text);
  // A leap second written as :60 is refused as well.
  if (h > 23 || mi > 59 || s > 59) return Unreadable(text);

  std::size_t pos = 19;
  if (At(text, pos, '.')) {
    const std::size_t first = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // A point needs at least one digit after it.
    if (pos == first) return Unreadable(text);
  }

  seconds offset{0};
  if (At(text, pos, 'Z')) {
    ++pos;
  } else if (At(text, pos, '+') || At(text, pos, '-')) {
    const bool east = text[pos] == '+';
    const int oh = Digits(text, pos + 1, 2);
    const int om = Digits(text, pos + 4, 2);
    if (oh < 0 || om < 0 || !At(text, pos + 3, ':') || oh > 23 || om > 59) return Unreadable(text);
    offset = hours{oh} + minutes{om};
    if (!east) offset = -offset;
    // Sign, two digits, colon and two digits make six characters, all checked above.
    pos += 6;
  }
  if (pos != text.size()) return Unreadable(text);

  // A zone east of UTC is ahead of it, so the offset is subtracted: 01:30:00+02:00 on 1 January
  // becomes 23:30:00 on 31 December.
  return sys_days{date} + hours{h} + minutes{mi} + seconds{s} - offset;
}

}  // namespace corvane::database
