// Rendering per format: the exact JSON members, the sentence with hostile display names, and
// header values that stay printable ASCII whatever the user data holds.
#include "notify/formats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;

// Month, day, hour, minute and second are all single digits, so the expected
// "2026-03-04T05:06:07Z" also proves the zero padding.
constexpr std::chrono::sys_seconds kTime{std::chrono::sys_days{2026y / 3 / 4} + 5h + 6min + 7s};

Event MakeEvent(EventKind kind, std::string display_name) {
  return Event{kind, 42, "ann@example.test", std::move(display_name), kTime};
}

bool PrintableAscii(const std::string& text) {
  for (const char c : text) {
    // Works whether char is signed or not: a byte above 0x7f is either negative, and so below
    // 0x20, or greater than 0x7e. An empty text passes.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// The tests that loop over kinds use this list, so a new kind has to be added here to be covered
// by them.
const EventKind kKinds[] = {EventKind::kSignupPending, EventKind::kApproved, EventKind::kDeleted};

// Display names a person could type: the writer must keep each one a single value.
const std::vector<std::string> kNames = {
    "Ann Example",       "Ann \"the admin\" O'Neil", "Ann\r\nTitle: forged",
    "Zoë Ångström 山田", "<!channel> & <@U123>",     "back\\slash\ttab",
};

TEST(Formats, JSONCarriesTheEventExactly) {
  for (const EventKind kind : kKinds) {
    for (const std::string& name : kNames) {
      SCOPED_TRACE(std::string(EventName(kind)) + " / " + name);
      const Message message = Render(MakeEvent(kind, name), Format::kJSON);
      EXPECT_EQ(message.content_type, "application/json");
      EXPECT_TRUE(message.headers.empty());
      // The ordered type keeps the members as written. Plain nlohmann::json sorts its keys, and
      // the comparison of the order below would then mean nothing.
      const auto parsed = nlohmann::ordered_json::parse(message.body);
      std::vector<std::string> keys;
      for (const auto& [key, value] : parsed.items()) keys.push_back(key);
      EXPECT_EQ(keys,
                (std::vector<std::string>{"event", "user_id", "email", "display_name", "time"}));
      EXPECT_EQ(parsed["event"], std::string(EventName(kind)));
      EXPECT_EQ(parsed["user_id"], 42);
      EXPECT_EQ(parsed["email"], "ann@example.test");
      // Parsing undoes the escaping, so quotes, line breaks and non-ASCII letters must all come
      // back exactly as they went in. Nothing is replaced in this format, unlike in the sentences.
      EXPECT_EQ(parsed["display_name"], name);
      EXPECT_EQ(parsed["time"], "2026-03-04T05:06:07Z");
    }
  }
}

TEST(Formats, JSONBytes) {
  EXPECT_EQ(Render(MakeEvent(EventKind::kSignupPending, "A <b>"), Format::kJSON).body,
            "{\"event\":\"signup_pending\",\"user_id\":42,\"email\":\"ann@example.test\","
            "\"display_name\":\"A \\u003cb\\u003e\",\"time\":\"2026-03-04T05:06:07Z\"}");
}

// The sentence both human-facing formats show; control characters become spaces, the rest
// of the name (quotes, non-ASCII) is kept as typed.
TEST(Formats, NtfyAndSlackSentences) {
  struct Case {
    EventKind kind;
    std::string name;
    std::string sentence;
    std::string title;
    std::string tags;
    // The default lets a case leave this out. Only the name with angle brackets and an ampersand
    // needs a Slack text that differs from the sentence.
    std::string slack_text = {};  // empty: the sentence as it is
  };
  // Each control character becomes one space of its own, so the CR and LF in "Ann\r\nTitle:
  // forged" leave two spaces, and the tab in the last case leaves one. The backslash is no control
  // character and stays.
  const Case cases[] = {
      {EventKind::kSignupPending, "Ann Example",
       "Ann Example (ann@example.test) signed up and waits for approval. User 42.",
       "New sign-up waiting for approval", "hourglass_flowing_sand"},
      {EventKind::kApproved, "Ann \"the admin\" O'Neil",
       "The account of Ann \"the admin\" O'Neil (ann@example.test) was approved. User 42.",
       "Account approved", "white_check_mark"},
      {EventKind::kDeleted, "Ann\r\nTitle: forged",
       "The account of Ann  Title: forged (ann@example.test) was deleted. User 42.",
       "Account deleted", "wastebasket"},
      {EventKind::kSignupPending, "Zoë Ångström 山田",
       "Zoë Ångström 山田 (ann@example.test) signed up and waits for approval. User 42.",
       "New sign-up waiting for approval", "hourglass_flowing_sand"},
      {EventKind::kApproved, "<!channel> & <@U123>",
       "The account of <!channel> & <@U123> (ann@example.test) was approved. User 42.",
       "Account approved", "white_check_mark",
       "The account of &lt;!channel&gt; &amp; &lt;@U123&gt; (ann@example.test) was approved. "
       "User 42."},
      {EventKind::kDeleted, "back\\slash\ttab",
       "The account of back\\slash tab (ann@example.test) was deleted. User 42.", "Account deleted",
       "wastebasket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EventName(c.kind)) + " / " + c.name);
    const Message ntfy = Render(MakeEvent(c.kind, c.name), Format::kNtfy);
    EXPECT_EQ(ntfy.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(ntfy.body, c.sentence);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The whole list is compared, order included, so a header made from the display name would
    // fail here. Title and tags depend on the kind alone.
    EXPECT_EQ(ntfy.headers, (Headers{{"Title", c.title}, {"Tags", c.tags}}));

    // Slack reads <...> as markup such as a channel mention, so &, < and > have to arrive as
    // entities for the name to show as plain text. The ntfy body of the same event keeps them as
    // typed.
    const Message slack = Render(MakeEvent(c.kind, c.name), Format::kSlack);
    EXPECT_EQ(slack.content_type, "application/json");
    EXPECT_TRUE(slack.headers.empty());
    const auto parsed = nlohmann::json::parse(slack.body);
    // The double braces build an object with the single member "text". Comparing whole objects
    // also catches an extra member.
    EXPECT_EQ(parsed, nlohmann::json({{"text", c.slack_text.empty() ? c.sentence : c.slack_text}}));
  }
}

TEST(Formats, HeaderValuesStayPrintableAscii) {
  for (const Format format : {Format::kJSON, Format::kNtfy, Format::kSlack}) {
    for (const EventKind kind : kKinds) {
      for (const std::string& name : kNames) {
        SCOPED_TRACE(std::string(FormatName(format)) + " / " + name);
        Event event = MakeEvent(kind, name);
        // Puts the awkward name into the address as well, so both texts a user supplies are tried
        // against the headers.
        event.email = name + "@example.test";
        const Message message = Render(event, format);
        EXPECT_TRUE(PrintableAscii(message.content_type));
        // JSON and Slack messages have no headers, as the tests above require, so for them only
        // the content type is really checked.
        for (const auto& [field, value] : message.headers) {
          EXPECT_TRUE(PrintableAscii(field) && PrintableAscii(value)) << field;
        }
      }
    }
  }
}

TEST(Formats, Names) {
  for (const Format format : {Format::kJSON, Format::kNtfy, Format::kSlack}) {
    SCOPED_TRACE(std::string(FormatName(format)));
    // Every name must lead back to the format it came from, which fails if two formats share a
    // name or one is missing from the lookup.
    EXPECT_EQ(FormatFromName(FormatName(format)), format);
  }
  // The lookup takes the exact name only: other letter case, a trailing space, an empty text and
  // an unknown service all give no format instead of a default.
  for (const char* unknown : {"", "JSON", "ntfy ", "discord"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(FormatFromName(unknown), std::nullopt);
  }
}

}  // namespace
}  // namespace corvane::notify
