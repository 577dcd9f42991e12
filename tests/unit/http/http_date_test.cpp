// HTTP dates: the one form we write and the three forms we read.
#include "http/http_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace corvane::http {
namespace {

SystemTime At(std::int64_t unix_seconds) { return SystemTime(std::chrono::seconds(unix_seconds)); }

// 1994-11-06T08:49:37Z, the example instant of RFC 9110.
constexpr std::int64_t kExample = 784111777;

TEST(HttpDate, FormatsImfFixdate) {
  const struct {
    std::int64_t seconds;
    const char* want;
  } cases[] = {
      {kExample, "Sun, 06 Nov 1994 08:49:37 GMT"},   {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},         {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"}, {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
      {1709164800, "Thu, 29 Feb 2024 00:00:00 GMT"}, {-2208988800, "Mon, 01 Jan 1900 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatHTTPDate(At(c.seconds)), c.want);
  }
}

TEST(HttpDate, FormatDropsSubSeconds) {
  EXPECT_EQ(FormatHTTPDate(At(kExample) + std::chrono::milliseconds(999)),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  // Floors rather than truncating towards zero before the epoch.
  EXPECT_EQ(FormatHTTPDate(At(0) - std::chrono::milliseconds(1)), "Wed, 31 Dec 1969 23:59:59 GMT");
}

TEST(HttpDate, ThreeFormsParseToTheSameInstant) {
  const char* forms[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT",     // IMF-fixdate
      "Sunday, 06-Nov-94 08:49:37 GMT",    // RFC 850
      "Sun Nov  6 08:49:37 1994",          // asctime
      "Sun Nov 06 08:49:37 1994",          // asctime with a two-digit day
      " Sun, 06 Nov 1994 08:49:37 GMT\t",  // surrounding whitespace of a field value
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    const auto parsed = ParseHTTPDate(form, At(1700000000));  // a clock reading in 2023
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, At(kExample));
  }
}

TEST(HttpDate, Rfc850YearIsWithinFiftyYearsOfNow) {
  const SystemTime now = At(1700000000);  // 2023-11-14
  const struct {
    const char* text;
    const char* want;  // as IMF-fixdate
  } cases[] = {
      {"Wednesday, 01-Jan-70 00:00:00 GMT", "Wed, 01 Jan 2070 00:00:00 GMT"},
      {"Sunday, 01-Jan-73 00:00:00 GMT", "Sun, 01 Jan 2073 00:00:00 GMT"},
      {"Tuesday, 01-Jan-74 00:00:00 GMT", "Tue, 01 Jan 1974 00:00:00 GMT"},
      {"Monday, 01-Jan-24 00:00:00 GMT", "Mon, 01 Jan 2024 00:00:00 GMT"},
      {"Friday, 01-Jan-99 00:00:00 GMT", "Fri, 01 Jan 1999 00:00:00 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseHTTPDate(c.text, now);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(FormatHTTPDate(*parsed), c.want);
  }
}

TEST(HttpDate, RejectsMalformedInput) {
  const char* bad[] = {
      "",
      "garbage",
      "Sun, 06 Nov 1994 08:49:37 UTC",  // zone must be GMT
      "Sun, 06 Nov 1994 08:49:37 gmt",  // and is case-sensitive
      "sun, 06 Nov 1994 08:49:37 GMT",  // day names are case-sensitive
      "Sun, 06 nov 1994 08:49:37 GMT",  // month names too
      "Sun, 6 Nov 1994 08:49:37 GMT",   // two-digit day required
      "Sun, 06 Nov 94 08:49:37 GMT",    // four-digit year required
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 GMT x",
      "Sun,  06 Nov 1994 08:49:37 GMT",
      "Xyz, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 31 Apr 1994 08:49:37 GMT",  // no such day
      "Sun, 29 Feb 1900 08:49:37 GMT",  // 1900 is not a leap year
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sun, 06 Nov 1994 08-49-37 GMT",
      "Sun, 06 Nov 1994 08:49:3a GMT",
      "Sun, 06 Nov +994 08:49:37 GMT",
      "Sun, 06 Nov 9999 08:49:37 GMT",  // beyond what the clock can represent
      "Sun, 06-Nov-94 08:49:37 GMT",    // RFC 850 wants the long day name
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sunday, 06 Nov 94 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 UTC",
      "Sun Nov 6 08:49:37 1994",  // asctime pads the day
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun  Nov 6 08:49:37 1994",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseHTTPDate(text, At(1700000000)).has_value());
  }
}

TEST(HttpDate, AcceptsLeapSecond) {
  const auto parsed = ParseHTTPDate("Sat, 31 Dec 2016 23:59:60 GMT");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(FormatHTTPDate(*parsed), "Sun, 01 Jan 2017 00:00:00 GMT");
}

TEST(HttpDate, FormatParseRoundTrip) {
  // Every day from 1901 to 2199 in steps that visit each weekday, month and leap rule.
  for (std::int64_t t = -2208988800 + 12345; t < 7258118400; t += 86400 * 13 + 3607) {
    const std::string text = FormatHTTPDate(At(t));
    const auto parsed = ParseHTTPDate(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_EQ(*parsed, At(t)) << text;
  }
}

}  // namespace
}  // namespace corvane::http
