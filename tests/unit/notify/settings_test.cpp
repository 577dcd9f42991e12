// The notify section as the sender takes it: off without a URL, the URL read, the format and
// the queue size (parsed by Load) handed on.
#include "notify/settings.h"

#include <gtest/gtest.h>

namespace corvane::notify {
namespace {

TEST(NotifySettings, FromConfig) {
  struct Case {
    const char* name;
    config::NotifyConfig config;
    bool want_on;
    Format want_format;
    std::size_t want_bound;
    const char* want_error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"off by default", {}, false, Format::kJSON, 1000, nullptr},
      {"json", {"http://127.0.0.1:9/h", Format::kJSON, 1000}, true, Format::kJSON, 1000, nullptr},
      {"ntfy", {"https://push.example/topic", Format::kNtfy, 3}, true, Format::kNtfy, 3, nullptr},
      {"slack",
       {"https://hooks.example/T/B/x", Format::kSlack, 100000},
       true,
       Format::kSlack,
       100000,
       nullptr},
      {"a malformed URL",
       {"mailto:admin@example", Format::kJSON, 1000},
       false,
       Format::kJSON,
       0,
       "invalid notify.webhook_url: want an http:// or https:// URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = SettingsFromConfig(c.config);
    if (c.want_error != nullptr) {
      ASSERT_FALSE(settings.has_value());
      EXPECT_EQ(settings.error().text(), c.want_error);
      continue;
    }
    ASSERT_TRUE(settings.has_value()) << settings.error().text();
    ASSERT_EQ(settings->has_value(), c.want_on);
    if (!c.want_on) continue;
    EXPECT_EQ((*settings)->notifier.format, c.want_format);
    EXPECT_EQ((*settings)->notifier.queue_bound, c.want_bound);
  }
}

}  // namespace
}  // namespace corvane::notify
