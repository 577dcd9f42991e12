// HTTP date formatting and parsing on plain civil-calendar arithmetic: no locale, no
// time zone database, no iostreams, so the Date header costs a few dozen instructions.
#include "http/http_date.h"

#include <array>
#include <cstdint>

#include "common/ascii.h"

namespace corvane::http {
namespace {

// Dates are converted between time points and text by way of a day count from 1970-01-01.
// Formatting floors to whole seconds, splits them into days and second of day, and fills a
// fixed-width string. Parsing picks one of three layout parsers, which check only the shape and
// collect numbers in Fields; Parse then checks the ranges and computes the time. A weekday must be
// a known name, but it is not compared with the date.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr std::int64_t kSecondsPerDay = 86400;

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 in the proleptic Gregorian calendar. The year is shifted to
// begin in March so that the leap day falls at the end, and counted in 400-year eras
// of 146097 days each.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years are lowered first to get the floor:
  // year -1 gives era -1 and year_of_era 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;                       // 0..399
  const int march_month = month > 2 ? month - 3 : month + 9;               // 0..11
  // (153 * m + 2) / 5 is the number of days before month m of a year that starts in March: 31 for
  // April (m = 1), 61 for May (m = 2).
  const std::int64_t day_of_year = (153 * march_month + 2) / 5 + day - 1;  // 0..365
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;  // 719468: days from 0000-03-01 to 1970-01-01
}

// The inverse of DaysFromCivil. Day 0 becomes 719468, which is era 4, day_of_era 135080,
// year_of_era 369 and day_of_year 306; that is march_month 10, day 1, so 1970-01-01 once January
// is moved back to the next civil year.
CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;  // 0..146096
  // The leap days passed so far are taken out before dividing by 365. Without this, day 1460, the
  // leap day that ends year 3 of the era, would land in year 4; with it, 1459 / 365 is 3.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t march_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * march_month + 2) / 5 + 1);
  const int month = static_cast<int>(march_month < 10 ? march_month + 3 : march_month - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the array, so it must already be 1..12.
int DaysInMonth(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Rounds down for a positive `b`: one second before the epoch, -1 / 86400, is day -1 rather than
// day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Takes 0..99 only; a larger value would produce a byte that is not a digit.
void Put2(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

// A fixed-width run of decimal digits; -1 when any byte is not a digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  // There is no bounds check here: the layout parsers fix the text's length before they read
  // digits. Signs and spaces are refused like other non-digits.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

int IndexOf(std::string_view name, const auto& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

struct Fields {
  std::int64_t year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "HH:MM:SS" at `at`.
bool ParseTimeOfDay(std::string_view text, std::size_t at, Fields& f) {
  if (text[at + 2] != ':' || text[at + 5] != ':') return false;
  f.hour = Digits(text, at, 2);
  f.minute = Digits(text, at + 3, 2);
  f.second = Digits(text, at + 6, 2);
  return f.hour >= 0 && f.minute >= 0 && f.second >= 0;
}

// Sun, 06 Nov 1994 08:49:37 GMT
bool ParseImfFixdate(std::string_view text, Fields& f) {
  if (text.size() != 29) return false;
  if (IndexOf(text.substr(0, 3), kDayNames) < 0 || text.substr(3, 2) != ", ") return false;
  f.day = Digits(text, 5, 2);
  // An unknown month gives -1 + 1 = 0, which the `> 0` test below refuses.
  f.month = IndexOf(text.substr(8, 3), kMonthNames) + 1;
  const int year = Digits(text, 12, 4);
  f.year = year;
  return f.day >= 0 && text[7] == ' ' && f.month > 0 && text[11] == ' ' && year >= 0 &&
         text[16] == ' ' && ParseTimeOfDay(text, 17, f) && text.substr(25) == " GMT";
}

// Sunday, 06-Nov-94 08:49:37 GMT
bool ParseRfc850(std::string_view text, std::int64_t current_year, Fields& f) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos || IndexOf(text.substr(0, comma), kLongDayNames) < 0) {
    return false;
  }
  // Starting at the comma makes the offsets independent of the weekday's length: ", 06-Nov-94
  // 08:49:37 GMT" has 24 bytes.
  const std::string_view rest = text.substr(comma);
  if (rest.size() != 24 || rest.substr(0, 2) != ", ") return false;
  f.day = Digits(rest, 2, 2);
  f.month = IndexOf(rest.substr(5, 3), kMonthNames) + 1;
  const int two_digit_year = Digits(rest, 9, 2);
  if (f.day < 0 || rest[4] != '-' || f.month <= 0 || rest[8] != '-' || two_digit_year < 0 ||
      rest[11] != ' ' || !ParseTimeOfDay(rest, 12, f) || rest.substr(20) != " GMT") {
    return false;
  }
  // RFC 9110: a two-digit year more than 50 years ahead is in the past century.
  f.year = FloorDiv(current_year, 100) * 100 + two_digit_year;
  // In 2024, "94" is first 2094, beyond 2074, and becomes 1994. In 2080, "10" is first 2010, not
  // after 2030, and becomes 2110. A year exactly 50 ahead is kept.
  if (f.year > current_year + 50) {
    f.year -= 100;
  } else if (f.year <= current_year - 50) {
    f.year += 100;
  }
  return true;
}

// Sun Nov  6 08:49:37 1994
bool ParseAsctime(std::string_view text, Fields& f) {
  if (text.size() != 24) return false;
  if (IndexOf(text.substr(0, 3), kDayNames) < 0 || text[3] != ' ') return false;
  f.month = IndexOf(text.substr(4, 3), kMonthNames) + 1;
  // A one-digit day is padded with a space, so the fields after it keep their offsets.
  f.day = text[8] == ' ' ? Digits(text, 9, 1) : Digits(text, 8, 2);
  const int year = Digits(text, 20, 4);
  f.year = year;
  return f.month > 0 && text[7] == ' ' && f.day >= 0 && text[10] == ' ' &&
         ParseTimeOfDay(text, 11, f) && text[19] == ' ' && year >= 0;
}

std::int64_t YearOf(SystemTime t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return CivilFromDays(FloorDiv(seconds, kSecondsPerDay)).year;
}

std::optional<SystemTime> Parse(std::string_view text, const SystemTime* now) {
  text = TrimOws(text);
  Fields f;
  bool ok = false;
  // The size is tested first, so text[3] is in range. RFC 850 text cannot be taken for this form:
  // its shortest weekday has six letters, which makes 30 bytes.
  if (text.size() == 29 && text[3] == ',') {
    ok = ParseImfFixdate(text, f);
  } else if (text.size() == 24 && text[3] == ' ') {
    ok = ParseAsctime(text, f);
  } else if (text.find('-') != std::string_view::npos) {
    // Only this form depends on the current year, so the clock is read only here, and only when
    // the caller gave no `now`.
    ok = ParseRfc850(text, YearOf(now ? *now : std::chrono::system_clock::now()), f);
  }
  // A leap second (:60) is allowed by the RFC 5322 grammar these forms come from; it
  // counts as the first second of the next minute.
  if (!ok || f.day < 1 || f.day > DaysInMonth(f.year, f.month) || f.hour > 23 || f.minute > 59 ||
      f.second > 60) {
    // `!ok` has to be the first test: after a failed layout the month may be 0, and DaysInMonth
    // would index before its array.
    return std::nullopt;
  }
  const std::int64_t seconds = DaysFromCivil(f.year, f.month, f.day) * kSecondsPerDay +
                               f.hour * 3600 + f.minute * 60 + f.second;
  using Duration = SystemTime::duration;
  // The fields can name years up to 9999, but a 64-bit count of nanoseconds ends in 2262.
  // Comparing in whole seconds comes before the conversion, which could otherwise overflow.
  constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  constexpr auto kMin = std::chrono::duration_cast<std::chrono::seconds>(Duration::min()).count();
  if (seconds > kMax || seconds < kMin) return std::nullopt;
  return SystemTime(std::chrono::duration_cast<Duration>(std::chrono::seconds(seconds)));
}

}  // namespace

std::string FormatHTTPDate(SystemTime t) {
  std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  // IMF-fixdate has a four-digit year.
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
  // Clamping keeps the year within 0..9999, so both halves fit Put2 and the text stays 29 bytes
  // long.
  seconds = seconds < kFirst ? kFirst : seconds > kLast ? kLast : seconds;

  const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
  // `days` is floored, so this is 0..86399 even before 1970.
  const auto of_day = static_cast<int>(seconds - days * kSecondsPerDay);
  const CivilDate date = CivilFromDays(days);
  // days % 7 lies in -6..6, and adding 11 (4 for Thursday plus 7) keeps the sum positive: day 0
  // gives 4, "Thu", and day -1 gives 3, "Wed".
  const auto weekday = static_cast<std::size_t>((days % 7 + 11) % 7);  // 1970-01-01 was a Thursday

  // The separating spaces come from this fill; the writes below skip offsets 4, 7, 11, 16 and 25.
  std::string out(29, ' ');
  char* p = out.data();
  const std::string_view day_name = kDayNames[weekday];
  const std::string_view month_name = kMonthNames[static_cast<std::size_t>(date.month - 1)];
  p[0] = day_name[0], p[1] = day_name[1], p[2] = day_name[2], p[3] = ',';
  Put2(p + 5, date.day);
  p[8] = month_name[0], p[9] = month_name[1], p[10] = month_name[2];
  const auto year = static_cast<int>(date.year);
  Put2(p + 12, year / 100);
  Put2(p + 14, year % 100);
  Put2(p + 17, of_day / 3600);
  p[19] = ':';
  // For 08:49:37, of_day is 31777; 31777 / 60 is 529, and 529 % 60 is 49.
  Put2(p + 20, of_day / 60 % 60);
  p[22] = ':';
  Put2(p + 23, of_day % 60);
  p[26] = 'G', p[27] = 'M', p[28] = 'T';
  return out;
}

std::optional<SystemTime> ParseHTTPDate(std::string_view text) { return Parse(text, nullptr); }

std::optional<SystemTime> ParseHTTPDate(std::string_view text, SystemTime now) {
  return Parse(text, &now);
}

}  // namespace corvane::http
