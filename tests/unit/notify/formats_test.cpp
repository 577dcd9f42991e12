// Rendering per format: the exact JSON members, the sentence with hostile display names and
// addresses made one line and linkless in every format, and header values that stay printable
// ASCII whatever the user data holds.
#include "notify/formats.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::notify {
namespace {

using namespace std::chrono_literals;

// Renders sample events and compares content types, headers and bodies with literals. MakeEvent
// supplies the events with a fixed id, address and time, so a case varies little more than the
// kind and the typed text. The kHostile table feeds two tests: one puts each text first in the
// display name and then in the address and checks the bodies, the other puts it in both at once
// and checks that headers stay printable. The remaining tests pin the JSON member order and its
// raw bytes, the sentence with its title and tags, and the mapping between formats and their
// names.
constexpr std::chrono::sys_seconds kTime{std::chrono::sys_days{2026y / 3 / 4} + 5h + 6min + 7s};

// The expected strings below spell these constants out: "User 42.", "ann@example[.]test" and, for
// kTime, "2026-03-04T05:06:07Z". Changing one here means changing those literals too.
Event MakeEvent(EventKind kind, std::string display_name) {
  return Event{kind, 42, "ann@example.test", std::move(display_name), kTime};
}

bool PrintableAscii(const std::string& text) {
  for (const char c : text) {
    // Refuses bytes of multi-byte UTF-8 characters whether char is signed or not: 0xC2 is negative
    // as a signed char and fails the first comparison, and is 194 as an unsigned one and fails the
    // second. An empty string passes.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Written out by hand, so a new EventKind gets no coverage from the loops below until it is added
// here.
const EventKind kKinds[] = {EventKind::kSignupPending, EventKind::kApproved, EventKind::kDeleted};

// Text a person could type as a display name or an address, and what every format carries of
// it: each line separator and other control character one space, links defanged, the rest as
// typed. `slack` is the chat format's form where its markup escaping changes it.
struct Hostile {
  std::string_view why;
  std::string text;
  // Expected in the JSON and ntfy bodies, and in the Slack one too when `slack` is empty.
  std::string safe;
  std::string slack = {};  // empty: `safe` as it is
};
// Some literals are split because a \x escape swallows every hex digit after it: "\x85" joined to
// "Approved" would read the A as part of the escape. Replacement goes by character, not by byte:
// U+0085 is two bytes but one space, while a carriage return and line feed are two spaces. Each of
// the three malformed bytes becomes its own U+FFFD. A full stop before a space or at the end
// stays, as in "Dr. A. Smith Jr.", while one inside "evil.test" is bracketed.
const Hostile kHostile[] = {
    {"plain", "Ann Example", "Ann Example"},
    {"quotes", "Ann \"the admin\" O'Neil", "Ann \"the admin\" O'Neil"},
    {"non-ASCII", "Zoë Ångström 山田", "Zoë Ångström 山田"},
    {"ordinary full stops", "Dr. A. Smith Jr.", "Dr. A. Smith Jr."},
    {"backslash", "back\\slash", "back\\slash"},
    {"line feed", "Ann\nTitle: forged", "Ann Title: forged"},
    {"carriage return, line feed", "Ann\r\nTitle: forged", "Ann  Title: forged"},
    {"vertical tab, form feed, tab", "a\vb\fc\td", "a b c d"},
    {"escape and delete", "a\x1b[31mb\x7f", "a [31mb "},
    {"next line U+0085",
     "Ann\xC2\x85"
     "Approved: yes",
     "Ann Approved: yes"},
    {"C1 control U+009B",
     "Ann\xC2\x9B"
     "2J",
     "Ann 2J"},
    {"line separator U+2028",
     "Ann\u2028"
     "Approved: yes",
     "Ann Approved: yes"},
    {"paragraph separator U+2029",
     "Ann\u2029"
     "Approved: yes",
     "Ann Approved: yes"},
    {"right-to-left override",
     "Ann\u202E"
     "txt.exe",
     "Ann txt[.]exe"},
    {"directional isolates",
     "\u2066"
     "Ann\u2069",
     " Ann "},
    {"malformed UTF-8", "Ann\xFF\xC0\xAF", "Ann\uFFFD\uFFFD\uFFFD"},
    {"https link", "https://evil.test/login?next=1", "hxxps://evil[.]test/login?next=1"},
    {"http link in capitals", "HTTP://Evil.Test", "HXXP://Evil[.]Test"},
    {"link to a dotless host", "http://localhost:8080/x", "hxxp://localhost:8080/x"},
    {"another scheme", "ftp://files.evil.test/a", "ftp[:]//files[.]evil[.]test/a"},
    {"www name", "www.evil.test", "www[.]evil[.]test"},
    {"bare domain with a path", "Ann, see evil.test/reset", "Ann, see evil[.]test/reset"},
    {"IPv4 address", "10.0.0.1/admin", "10[.]0[.]0[.]1/admin"},
    {"international domain", "пример.рф", "пример[.]рф"},
    {"a separator before a link",
     "Ann\u2028"
     "https://evil.test",
     "Ann hxxps://evil[.]test"},
    {"chat link markup", "<https://evil.test|Approve>", "<hxxps://evil[.]test|Approve>",
     "&lt;hxxps://evil[.]test|Approve&gt;"},
    {"chat mentions", "<!channel> <!here> <@U123> <#C9>", "<!channel> <!here> <@U123> <#C9>",
     "&lt;!channel&gt; &lt;!here&gt; &lt;@U123&gt; &lt;#C9&gt;"},
    {"chat entities", "Bob & Co &amp; &lt;", "Bob & Co &amp; &lt;",
     "Bob &amp; Co &amp;amp; &amp;lt;"},
};

TEST(Formats, JSONCarriesTheEvent) {
  for (const EventKind kind : kKinds) {
    SCOPED_TRACE(std::string(EventName(kind)));
    const Message message = Render(MakeEvent(kind, "Ann Example"), Format::kJSON);
    EXPECT_EQ(message.content_type, "application/json");
    EXPECT_TRUE(message.headers.empty());
    // ordered_json keeps the members in the order of the text. The plain json type sorts them by
    // key, so a changed order would go unnoticed.
    const auto parsed = nlohmann::ordered_json::parse(message.body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"event", "user_id", "email", "display_name", "time"}));
    EXPECT_EQ(parsed["event"], std::string(EventName(kind)));
    EXPECT_EQ(parsed["user_id"], 42);
    // The address is defanged like any other typed text, even though this format is read by
    // programs.
    EXPECT_EQ(parsed["email"], "ann@example[.]test");
    EXPECT_EQ(parsed["display_name"], "Ann Example");
    EXPECT_EQ(parsed["time"], "2026-03-04T05:06:07Z");
  }
}

// Every format, both fields a person types: nothing of them starts a line or makes a link.
TEST(Formats, UserTextIsOneLineWithoutLinksInEveryFormat) {
  // What MakeEvent's own address turns into; the bodies rendered from as_name carry it beside the
  // hostile name.
  const std::string address = "ann@example[.]test";
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.why);
    // Only texts with &, < or > need their own Slack form. A typed "&amp;" is escaped again to
    // "&amp;amp;", so the reader sees what was typed.
    const std::string slack = h.slack.empty() ? h.safe : h.slack;
    const Event as_name = MakeEvent(EventKind::kSignupPending, h.text);
    Event as_address = MakeEvent(EventKind::kApproved, "Ann");
    // MakeEvent takes no address, so it is replaced afterwards. The text stands alone here,
    // without an @ or a domain, so the rules have to work on it unaided.
    as_address.email = h.text;

    // Parsing undoes the JSON escaping, so quotes and backslashes compare as typed. It also throws
    // on invalid JSON or invalid UTF-8, which makes the malformed row fail if its raw bytes get
    // through.
    const auto json_name = nlohmann::json::parse(Render(as_name, Format::kJSON).body);
    EXPECT_EQ(json_name["display_name"], h.safe);
    EXPECT_EQ(json_name["email"], address);
    const auto json_address = nlohmann::json::parse(Render(as_address, Format::kJSON).body);
    EXPECT_EQ(json_address["display_name"], "Ann");
    EXPECT_EQ(json_address["email"], h.safe);

    // The whole body is compared, so an extra line or a trailing newline fails as well. Markup
    // characters stay as typed in this format.
    EXPECT_EQ(Render(as_name, Format::kNtfy).body,
              h.safe + " (" + address + ") signed up and waits for approval. User 42.");
    EXPECT_EQ(Render(as_address, Format::kNtfy).body,
              "The account of Ann (" + h.safe + ") was approved. User 42.");

    // Comparing whole objects also fails on a member beside "text".
    EXPECT_EQ(nlohmann::json::parse(Render(as_name, Format::kSlack).body),
              nlohmann::json({{"text", slack + " (" + address +
                                           ") signed up and waits for approval. User 42."}}));
    EXPECT_EQ(
        nlohmann::json::parse(Render(as_address, Format::kSlack).body),
        nlohmann::json({{"text", "The account of Ann (" + slack + ") was approved. User 42."}}));
  }
}

TEST(Formats, JSONBytes) {
  EXPECT_EQ(Render(MakeEvent(EventKind::kSignupPending, "A <b>"), Format::kJSON).body,
            "{\"event\":\"signup_pending\",\"user_id\":42,\"email\":\"ann@example[.]test\","
            "\"display_name\":\"A \\u003cb\\u003e\",\"time\":\"2026-03-04T05:06:07Z\"}");
}

// The sentence both human-facing formats show, per event, with its title and tags.
TEST(Formats, NtfyAndSlackSentences) {
  struct Case {
    EventKind kind;
    std::string name;
    std::string sentence;
    std::string title;
    std::string tags;
    std::string slack_text = {};  // empty: the sentence as it is
  };
  // Title and tags follow the kind alone: the name holding "\r\nTitle: forged" still expects
  // "Account deleted".
  const Case cases[] = {
      {EventKind::kSignupPending, "Ann Example",
       "Ann Example (ann@example[.]test) signed up and waits for approval. User 42.",
       "New sign-up waiting for approval", "hourglass_flowing_sand"},
      {EventKind::kApproved, "Ann \"the admin\" O'Neil",
       "The account of Ann \"the admin\" O'Neil (ann@example[.]test) was approved. User 42.",
       "Account approved", "white_check_mark"},
      {EventKind::kDeleted, "Ann\r\nTitle: forged",
       "The account of Ann  Title: forged (ann@example[.]test) was deleted. User 42.",
       "Account deleted", "wastebasket"},
      {EventKind::kSignupPending, "Zoë Ångström 山田",
       "Zoë Ångström 山田 (ann@example[.]test) signed up and waits for approval. User 42.",
       "New sign-up waiting for approval", "hourglass_flowing_sand"},
      {EventKind::kApproved, "<!channel> & <@U123>",
       "The account of <!channel> & <@U123> (ann@example[.]test) was approved. User 42.",
       "Account approved", "white_check_mark",
       "The account of &lt;!channel&gt; &amp; &lt;@U123&gt; (ann@example[.]test) was approved. "
       "User 42."},
      {EventKind::kDeleted, "back\\slash\ttab",
       "The account of back\\slash tab (ann@example[.]test) was deleted. User 42.",
       "Account deleted", "wastebasket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(EventName(c.kind)) + " / " + c.name);
    const Message ntfy = Render(MakeEvent(c.kind, c.name), Format::kNtfy);
    EXPECT_EQ(ntfy.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(ntfy.body, c.sentence);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Vector equality covers the number and order of the headers too, so a third one added through
    // user text would fail.
    EXPECT_EQ(ntfy.headers, (Headers{{"Title", c.title}, {"Tags", c.tags}}));

    const Message slack = Render(MakeEvent(c.kind, c.name), Format::kSlack);
    EXPECT_EQ(slack.content_type, "application/json");
    EXPECT_TRUE(slack.headers.empty());
    const auto parsed = nlohmann::json::parse(slack.body);
    EXPECT_EQ(parsed, nlohmann::json({{"text", c.slack_text.empty() ? c.sentence : c.slack_text}}));
  }
}

TEST(Formats, HeaderValuesStayPrintableAscii) {
  for (const Format format : {Format::kJSON, Format::kNtfy, Format::kSlack}) {
    for (const EventKind kind : kKinds) {
      for (const Hostile& h : kHostile) {
        SCOPED_TRACE(std::string(FormatName(format)) + " / " + std::string(h.why));
        Event event = MakeEvent(kind, h.text);
        // Both typed fields are hostile at once here, with a domain appended so that the address
        // still ends like one.
        event.email = h.text + "@example.test";
        const Message message = Render(event, format);
        EXPECT_TRUE(PrintableAscii(message.content_type));
        // The JSON and Slack messages are expected to have no headers, so this loop has work only
        // for ntfy; the content type is checked for all three.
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
    // The two functions must be inverses, so a format added to one and not the other fails once it
    // is listed here.
    EXPECT_EQ(FormatFromName(FormatName(format)), format);
  }
  // Names match exactly: another case, a trailing space or an empty name gives nullopt, not a
  // default format.
  for (const char* unknown : {"", "JSON", "ntfy ", "discord"}) {
    SCOPED_TRACE(unknown);
    EXPECT_EQ(FormatFromName(unknown), std::nullopt);
  }
}

}  // namespace
}  // namespace corvane::notify
