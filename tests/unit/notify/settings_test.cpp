// The notify section's checks: off without a URL, formats and queue sizes by name and range.
#include "notify/settings.h"

#include <gtest/gtest.h>

namespace corvane::notify {
namespace {

// Feeds SettingsFromConfig a table of notify sections and checks the two layers of its answer. The
// outer layer is either an error or a value; the inner one is empty when no URL is set and
// otherwise holds the notifier's format and queue bound. The loop opens the layers in that order
// and leaves a row once it has nothing deeper to read.
TEST(NotifySettings, FromConfig) {
  struct Case {
    const char* name;
    config::NotifyConfig config;
    bool want_on;
    Format want_format;
    // Compared only for rows that are accepted and on, as is want_format; the 0 in refused rows is
    // a filler.
    std::size_t want_bound;
    const char* want_error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"off by default", {}, false, Format::kJSON, 1000, nullptr},
      {"json", {"http://127.0.0.1:9/h", "json", "1000"}, true, Format::kJSON, 1000, nullptr},
      {"ntfy", {"https://push.example/topic", "ntfy", "3"}, true, Format::kNtfy, 3, nullptr},
      {"slack",
       {"https://hooks.example/T/B/x", "slack", "100000"},
       true,
       Format::kSlack,
       100000,
       nullptr},
      {"emptied values are the defaults",
       {"http://h.example/", "", ""},
       true,
       Format::kJSON,
       1000,
       nullptr},
      {"an unknown format stops even without a URL",
       {"", "xml", "1000"},
       false,
       Format::kJSON,
       0,
       "invalid notify.webhook_format \"xml\": want json, ntfy or slack"},
      {"a zero queue",
       {"http://h.example/", "json", "0"},
       false,
       Format::kJSON,
       0,
       "invalid notify.queue_size \"0\": want a whole number from 1 to 100000"},
      {"too large a queue",
       {"http://h.example/", "json", "100001"},
       false,
       Format::kJSON,
       0,
       "invalid notify.queue_size \"100001\": want a whole number from 1 to 100000"},
      {"not a number",
       {"http://h.example/", "json", "ten"},
       false,
       Format::kJSON,
       0,
       "invalid notify.queue_size \"ten\": want a whole number from 1 to 100000"},
      {"a sign",
       {"http://h.example/", "json", "-5"},
       false,
       Format::kJSON,
       0,
       "invalid notify.queue_size \"-5\": want a whole number from 1 to 100000"},
      {"a malformed URL",
       {"mailto:admin@example", "json", "1000"},
       false,
       Format::kJSON,
       0,
       "invalid notify.webhook_url: want an http:// or https:// URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = SettingsFromConfig(c.config);
    // Having no URL does not excuse a bad value: the row with an empty URL and format xml must
    // give an error, not the off state.
    if (c.want_error != nullptr) {
      ASSERT_FALSE(settings.has_value());
      EXPECT_EQ(settings.error().text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(settings.has_value()) << settings.error().text();
    // An ASSERT, because the lines below dereference the inner value and an empty one must end the
    // test here.
    ASSERT_EQ(settings->has_value(), c.want_on);
    if (!c.want_on) continue;
    EXPECT_EQ((*settings)->notifier.format, c.want_format);
    EXPECT_EQ((*settings)->notifier.queue_bound, c.want_bound);
  }
}

}  // namespace
}  // namespace corvane::notify
