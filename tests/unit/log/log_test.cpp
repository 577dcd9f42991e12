// Line shapes of both channels, in UTC and with a zone offset.
#include "log/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace corvane::log {
namespace {

using test_support::ScopedTimeZone;

constexpr std::time_t kT = 1'734'767'466;  // 2024-12-21T07:51:06Z

TEST(LogFormat, StructuredLineInUtcAndWithOffset) {
  {
    const ScopedTimeZone zone("UTC");
    EXPECT_EQ(
        FormatStructuredLine(Level::kInfo, "Starting server on port 8080", kT),
        "{\"level\":\"info\",\"msg\":\"Starting server on port 8080\",\"time\":\"2024-12-21T07:51:06Z\"}\n");
  }
  {
    // Local time is cached per second, so each zone gets its own instant here.
    const ScopedTimeZone zone("IST-5:30");
    // In a POSIX zone string a negative offset lies east of UTC, so 07:51:07 becomes
    // 13:21:07+05:30.
    EXPECT_EQ(
        FormatStructuredLine(Level::kDebug, "a\"<b>\n", kT + 1),
        "{\"level\":\"debug\",\"msg\":\"a\\\"\\u003cb\\u003e\\n\",\"time\":\"2024-12-21T13:21:07+05:30\"}\n");
  }
  {
    const ScopedTimeZone zone("EST5");
    // EST5 lies five hours west of UTC: 07:51:08 becomes 02:51:08.
    EXPECT_EQ(FormatRFC3339Local(kT + 2), "2024-12-21T02:51:08-05:00");
  }
}

TEST(LogFormat, StructuredLineWithFields) {
  const ScopedTimeZone zone("UTC");
  (void)FormatRFC3339Local(kT - 1);  // drop any cached zone
  const Field fields[] = {{"audit", true},
                          {"id", std::int64_t{-42}},
                          {"email", std::string_view("a\"<b>\x01\xff@x")},
                          {"actor", nullptr},
                          {"ok", false}};
  EXPECT_EQ(FormatStructuredLine(Level::kInfo, "m", kT, fields),
            "{\"level\":\"info\",\"msg\":\"m\",\"audit\":true,\"id\":-42,"
            "\"email\":\"a\\\"\\u003cb\\u003e\\u0001\\ufffd@x\",\"actor\":null,\"ok\":false,"
            "\"time\":\"2024-12-21T07:51:06Z\"}\n");
  // No fields: the line every other caller writes, byte for byte.
  EXPECT_EQ(FormatStructuredLine(Level::kInfo, "m", kT, {}),
            FormatStructuredLine(Level::kInfo, "m", kT));
}

TEST(LogFormat, PlainLine) {
  const ScopedTimeZone zone("UTC");
  (void)FormatRFC3339Local(kT - 1);  // drop any cached zone
  EXPECT_EQ(FormatPlainLine("Failed to load config: x", kT),
            "2024/12/21 07:51:06 Failed to load config: x\n");
  // A message that already ends in a line feed gets no second one; the empty message below still
  // makes a whole line.
  EXPECT_EQ(FormatPlainLine("ends with newline\n", kT), "2024/12/21 07:51:06 ends with newline\n");
  EXPECT_EQ(FormatPlainLine("", kT), "2024/12/21 07:51:06 \n");
}

TEST(LogLevels, NamesAndFiltering) {
  const struct {
    Level level;
    const char* name;
  } cases[] = {{Level::kPanic, "panic"},     {Level::kFatal, "fatal"}, {Level::kError, "error"},
               {Level::kWarning, "warning"}, {Level::kInfo, "info"},   {Level::kDebug, "debug"},
               {Level::kTrace, "trace"}};
  for (const auto& c : cases) EXPECT_EQ(LevelName(c.level), c.name);

  std::vector<std::string> lines;
  // The sink holds a reference to the local vector, so it must be taken out again before that
  // vector goes.
  SetSink([&](std::string_view line) { lines.emplace_back(line); });
  StructuredLogger logger;
  // At info, debug lines are dropped. Moving to debug lets later ones through but does not bring
  // back the hidden one, hence two lines in the end.
  logger.SetLevel(Level::kInfo);
  logger.Debug("hidden");
  logger.Info("shown");
  logger.SetLevel(Level::kDebug);
  logger.Debug("now shown");
  SetSink(nullptr);
  // Comes after the sink is reset, since a failed ASSERT returns at once and would leave it
  // installed. It also guards the two indexes below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"msg\":\"shown\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"level\":\"debug\""), std::string::npos);
}

}  // namespace
}  // namespace corvane::log
