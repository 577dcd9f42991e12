// The date-time forms a DATETIME column may hold: what is read, how zones apply, what fails.
#include "database/datetime.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::database {
namespace {

using namespace std::chrono;

// Runs ParseDateTime over a table of accepted texts and a table of refused ones. An accepted text
// must give an exact second in UTC, and a refused one a malformed error that quotes it. The helper
// here builds the expected seconds from a date and a time of day without any zone, so the parser
// alone has to apply the offset written in a row.
constexpr sys_seconds at(year_month_day date, seconds time_of_day) {
  return sys_days{date} + time_of_day;
}

TEST(ParseDateTime, ReadsEachAcceptedForm) {
  // Many rows are other spellings of this second. An offset is subtracted: 10:33:09+02:30 gives
  // 08:03:09, and 22:03:09-10:00 on the 16th passes midnight to 08:03:09 on the 17th. Fractions
  // are cut off, not rounded: 09.999 stays 09.
  constexpr sys_seconds kBase = at(2024y / May / 17, 8h + 3min + 9s);
  const struct {
    const char* text;
    sys_seconds want;
  } cases[] = {
      {"2024-05-17 08:03:09", kBase},
      {"2024-05-17T08:03:09", kBase},
      {"2024-05-17 08:03:09Z", kBase},
      {"2024-05-17T08:03:09Z", kBase},
      {"2024-05-17 08:03:09.999", kBase},
      {"2024-05-17T08:03:09.000000001Z", kBase},
      {"2024-05-17 08:03:09+00:00", kBase},
      {"2024-05-17 08:03:09-00:00", kBase},
      {"2024-05-17T10:33:09+02:30", kBase},
      {"2024-05-16T22:03:09-10:00", kBase},
      {"2024-05-17 22:03:09.5+14:00", kBase},
      {"2024-05-17", at(2024y / May / 17, 0s)},
      {"1970-01-01 00:00:00", sys_seconds{}},
      {"1969-12-31 23:59:59", sys_seconds{-1s}},
      {"2024-02-29 23:59:59", at(2024y / February / 29, 23h + 59min + 59s)},
      {"0000-01-01 00:00:00", at(0y / January / 1, 0s)},
      {"9999-12-31 23:59:59", at(9999y / December / 31, 23h + 59min + 59s)},
      {"2000-01-01 00:30:00+01:00", at(1999y / December / 31, 23h + 30min)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseDateTime(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseDateTime, RejectsEverythingElse) {
  // Many of these miss an accepted form by one detail, such as an hour of one digit or an offset
  // without its colon. Others have the right shape but no such value: 2023 is no leap year, and
  // second 60 is refused.
  const char* const cases[] = {
      "",
      "2024",
      "2024-05",
      "2024-5-17",
      "2024-05-17 8:03:09",
      "2024-05-17 08:03",
      "2024/05/17 08:03:09",
      "2024-05-17  08:03:09",
      "2024-05-17t08:03:09",
      "2024-05-17 08:03:09z",
      "2024-05-17 08:03:09.",
      "2024-05-17 08:03:09.x",
      "2024-05-17 08:03:09 ",
      " 2024-05-17 08:03:09",
      "2024-05-17 08:03:09+0200",
      "2024-05-17 08:03:09+02",
      "2024-05-17 08:03:09+24:00",
      "2024-05-17 08:03:09+02:60",
      "2024-05-17 08:03:09Z+01:00",
      "2024-05-17 08:03:09 UTC",
      "2024-05-17Z",
      "2024-05-17 24:00:00",
      "2024-05-17 23:60:00",
      "2024-05-17 23:59:60",
      "2024-13-01 00:00:00",
      "2024-00-01 00:00:00",
      "2023-02-29 00:00:00",
      "2024-04-31 00:00:00",
      "2024-05-00",
      "+2024-05-17",
      "1715933000",
      "today",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto got = ParseDateTime(text);
    ASSERT_FALSE(got.has_value());
    // The input is quoted unchanged, so the empty text is reported as a pair of quotes with
    // nothing between.
    EXPECT_EQ(got.error().text(), "cannot read \"" + std::string(text) + "\" as a date and time");
    EXPECT_EQ(got.error().kind, ErrorKind::kMalformed);
  }
}

}  // namespace
}  // namespace corvane::database
