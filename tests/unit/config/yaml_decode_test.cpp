// DecodeYAML: what each document does to a pre-filled record, and the exact texts of
// syntax errors and collected type errors.
#include "config/yaml_decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "config_printer.h"

namespace corvane::config {
namespace {

// Appends the whole piece each time, so a piece of several bytes, such as one accented letter, is
// never split. A count of zero or less gives an empty string. The tests below use it both for long
// documents and for the long texts expected in error messages.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each document is decoded onto a fresh record, and the result is compared with a second fresh
// record that the case has edited by hand. Since whole records are compared, a field changed by
// mistake fails the case just as a field left unset does.
TEST(DecodeYAML, DecodesOntoDefaults) {
  struct Case {
    const char* name;
    std::string yaml;
    // Turns the defaults into the record the document should leave.
    std::function<void(Config&)> want;
  };
  // For documents that must change nothing: the expected record stays exactly as constructed.
  const auto defaults = [](Config&) {};
  // The first cases fix a difference that is easy to lose: text with no document in it, empty or
  // only comments, keeps the defaults, while "---" alone opens a document whose content is null
  // and so empties the record, just as "~" does. The same split holds for sections: "webauthn: {}"
  // names no field and keeps them all, while "cors:" is null and clears what is in it.
  const Case cases[] = {
      {"empty document", "", defaults},
      {"blank lines and comments only", "\n# settings\n\n   # more\n", defaults},
      {"document start marker only", "---\n", [](Config& c) { c = ClearedConfig(); }},
      {"document start marker and a comment", "--- # nothing here\n",
       [](Config& c) { c = ClearedConfig(); }},
      {"explicit null document", "~\n", [](Config& c) { c = ClearedConfig(); }},
      {"every field",
       "webauthn:\n"
       "  rp_display_name: Example Login\n"
       "  rp_id: login.example.com\n"
       "  rp_origins:\n"
       "    - https://login.example.com\n"
       "    - https://example.com\n"
       "database:\n"
       "  path: data/users.db\n"
       "cors:\n"
       "  allowed_origins: [\"https://*.example.com\", \"https://example.com\"]\n"
       "auth:\n"
       "  session_secret: s3cret\n"
       "  require_approval: false\n"
       "  allowed_emails: [a@example.com, b@example.com]\n"
       "  admin_email: admin@example.com\n"
       "  cookie_domain: .example.com\n"
       "  default_email: a@example.com\n",
       [](Config& c) {
         // The braces fill the struct by position: display name, ID, then origins. A member
         // inserted before these or moved among them would shift the values, so these lists have
         // to change with the struct.
         c.WebAuthn = {"Example Login",
                       "login.example.com",
                       {"https://login.example.com", "https://example.com"}};
         c.Database.Path = "data/users.db";
         c.CORS.AllowedOrigins = {"https://*.example.com", "https://example.com"};
         // Positional again: secret, approval, allowed emails, admin email, cookie domain, default
         // email. The document does not mention cookie_secure, so that field has to keep its
         // initial value.
         c.Auth = {"s3cret",
                   false,
                   {"a@example.com", "b@example.com"},
                   "admin@example.com",
                   ".example.com",
                   "a@example.com"};
       }},
      {"server section", "server:\n  address: \"::1\"\n  web_root: /srv/web\n",
       [](Config& c) { c.Server = {"::1", "/srv/web"}; }},
      {"flow style document", "{webauthn: {rp_id: flow.example}, auth: {require_approval: n}}",
       [](Config& c) {
         // The section changes only the field it names, in flow style as in block style, so the
         // other WebAuthn fields keep their defaults in the comparison.
         c.WebAuthn.RPID = "flow.example";
         // The plain word n is a boolean in YAML 1.1, so it turns approval off without being
         // spelled "false".
         c.Auth.RequireApproval = false;
       }},
      {"a section changes only the fields it names", "webauthn:\n  rp_id: example.org\n",
       [](Config& c) { c.WebAuthn.RPID = "example.org"; }},
      {"empty mapping for a section keeps its defaults", "webauthn: {}\ncors: {}\n", defaults},
      {"cors with nothing under it empties the origin list", "cors:\n",
       [](Config& c) { c.CORS.AllowedOrigins.clear(); }},
      {"null webauthn section empties every field of it", "webauthn: ~\n",
       [](Config& c) { c.WebAuthn = WebAuthnConfig{"", "", {}}; }},
      {"null auth section turns approval off", "auth: null\n",
       [](Config& c) { c.Auth = AuthConfig{"", false, {}, "", "", ""}; }},
      {"null fields take empty values",
       "webauthn:\n  rp_display_name:\n  rp_origins: ~\nauth:\n  require_approval: NULL\n",
       [](Config& c) {
         // The document writes null in three ways: nothing after the colon, "~" and "NULL". Each
         // one overwrites the default with the empty value of the field's type, which is false for
         // a boolean; null does not mean "leave this alone".
         c.WebAuthn.RPDisplayName.clear();
         c.WebAuthn.RPOrigins.clear();
         c.Auth.RequireApproval = false;
       }},
      {"text fields keep scalars as written",
       "webauthn:\n"
       "  rp_display_name: 5\n"
       "  rp_id: true\n"
       "database:\n"
       "  path: yes\n"
       "auth:\n"
       "  admin_email: '~'\n"
       "  cookie_domain: \"null\"\n"
       "  default_email: 1.5e3\n"
       "  session_secret: |\n"
       "    line one\n",
       [](Config& c) {
         // A text field takes the characters as written and ignores the type they would resolve
         // to. That is why 5, true, yes and 1.5e3 arrive unchanged, where decoding by type first
         // could turn 1.5e3 into 1500.
         c.WebAuthn.RPDisplayName = "5";
         c.WebAuthn.RPID = "true";
         c.Database.Path = "yes";
         // Quotes make this a string of one character. The same "~" without quotes would be null
         // and would leave the field empty.
         c.Auth.AdminEmail = "~";
         c.Auth.CookieDomain = "null";
         c.Auth.DefaultEmail = "1.5e3";
         // A literal block scalar, opened by "|", keeps one line break at its end, so the newline
         // belongs to the value and is not trimmed.
         c.Auth.SessionSecret = "line one\n";
       }},
      {"explicitly tagged scalar for a text field", "database:\n  path: !!int 42\n",
       [](Config& c) { c.Database.Path = "42"; }},
      {"bytes that are not UTF-8 pass through", "database:\n  path: \xff\xfe.db\n",
       [](Config& c) { c.Database.Path = "\xff\xfe.db"; }},
      {"lists keep order and duplicates",
       "webauthn:\n  rp_origins: [https://b, https://a, https://b]\n",
       [](Config& c) { c.WebAuthn.RPOrigins = {"https://b", "https://a", "https://b"}; }},
      {"empty sequence empties a list", "cors:\n  allowed_origins: []\n",
       [](Config& c) { c.CORS.AllowedOrigins.clear(); }},
      {"list elements: null is empty text, other scalars their text",
       "auth:\n  allowed_emails: [~, '', x@y, 7, true]\n",
       [](Config& c) { c.Auth.AllowedEmails = {"", "", "x@y", "7", "true"}; }},
      {"block list with an empty entry", "auth:\n  allowed_emails:\n    - a@x\n    -\n    - b@y\n",
       [](Config& c) { c.Auth.AllowedEmails = {"a@x", "", "b@y"}; }},
      {"unknown keys at every level are ignored",
       "server: {port: 9000}\n"
       "WebAuthn:\n  rp_id: wrong-case-section\n"
       "webauthn:\n"
       "  rp_idx: nope\n"
       "  RP_ID: nope\n"
       "  rp_id: ok.example\n"
       "  extra: [1, {a: b}]\n"
       "? [complex, key]\n"
       ": ignored\n",
       [](Config& c) { c.WebAuthn.RPID = "ok.example"; }},
      {"repeated field: the later value wins", "database:\n  path: a.db\n  path: b.db\n",
       [](Config& c) { c.Database.Path = "b.db"; }},
      {"repeated section: each occurrence applies in turn",
       "webauthn:\n  rp_id: a\n  rp_display_name: A\nwebauthn:\n  rp_id: b\n",
       [](Config& c) {
         // The second webauthn section names only rp_id, so "a" becomes "b" while the display name
         // from the first section survives. Repeated sections are laid over each other field by
         // field; the later one does not replace the earlier one as a whole.
         c.WebAuthn.RPID = "b";
         c.WebAuthn.RPDisplayName = "A";
       }},
      {"repeated section: a later null empties it", "cors:\n  allowed_origins: [x]\ncors:\n",
       [](Config& c) { c.CORS.AllowedOrigins.clear(); }},
      {"quoted keys match by their text", "\"database\":\n  'path': q.db\n",
       [](Config& c) { c.Database.Path = "q.db"; }},
      {"only the first document counts",
       "database:\n  path: first.db\n---\ndatabase:\n  path: second.db\n",
       [](Config& c) { c.Database.Path = "first.db"; }},
      {"a broken second document is never read", "database: {path: first.db}\n---\n{ bad: [\n",
       [](Config& c) { c.Database.Path = "first.db"; }},
      {"aliased list used twice",
       "origins: &o [https://a.example, https://b.example]\n"
       "webauthn:\n  rp_origins: *o\n"
       "cors:\n  allowed_origins: *o\n",
       [](Config& c) {
         // The anchor sits under "origins", a key the record does not have. The key is ignored,
         // but its anchor must still be registered, or the two aliases would have nothing to refer
         // to. Both lists receive the full contents.
         c.WebAuthn.RPOrigins = {"https://a.example", "https://b.example"};
         c.CORS.AllowedOrigins = {"https://a.example", "https://b.example"};
       }},
      {"aliased section and scalar",
       "base: &b {path: shared.db}\nname: &n Shared\n"
       "database: *b\nwebauthn: {rp_display_name: *n}\n",
       [](Config& c) {
         // An alias can stand for a whole section as well as for a single value: the database
         // section here is the mapping written under "base".
         c.Database.Path = "shared.db";
         c.WebAuthn.RPDisplayName = "Shared";
       }},
      {"aliased null", "nothing: &z ~\ncors: {allowed_origins: *z}\n",
       [](Config& c) { c.CORS.AllowedOrigins.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config got;
    const Status status = DecodeYAML(c.yaml, got);
    // The error text is streamed only when the assertion fails, so error() is not called on a
    // successful status. A failure also leaves the test at once, and the remaining cases do not
    // run.
    ASSERT_TRUE(status.has_value()) << status.error().text();
    Config want;
    // Both records start from the same defaults, so a case describes only the difference its
    // document makes and need not be touched when an unrelated default changes.
    c.want(want);
    EXPECT_EQ(got, want);
  }
}

// Covers the YAML 1.1 words in the letter cases listed, then null as "~" and as nothing at all,
// which both count as false, and finally a word with an explicit !!bool tag.
TEST(DecodeYAML, BooleanTakesEveryYAML11Spelling) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"y", true},    {"Y", true},      {"yes", true},    {"Yes", true},    {"YES", true},
      {"true", true}, {"True", true},   {"TRUE", true},   {"on", true},     {"On", true},
      {"ON", true},   {"n", false},     {"N", false},     {"no", false},    {"No", false},
      {"NO", false},  {"false", false}, {"False", false}, {"FALSE", false}, {"off", false},
      {"Off", false}, {"OFF", false},   {"~", false},     {"", false},      {"!!bool yes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config got;
    // The field starts at the opposite of the wanted value, so a decoder that skipped it would
    // fail. For "yes" it starts false and must become true; for "~" it starts true, which proves
    // that null writes false and does not merely leave the field alone.
    got.Auth.RequireApproval = !c.want;
    // With an empty text the line ends after the colon, which YAML reads as null.
    const std::string yaml = std::string("auth:\n  require_approval: ") + c.text + "\n";
    const Status status = DecodeYAML(yaml, got);
    ASSERT_TRUE(status.has_value()) << status.error().text();
    EXPECT_EQ(got.Auth.RequireApproval, c.want);
  }
}

// This setting has three states: the string "auto" and null both give kAuto, a true boolean gives
// kAlways and a false one kNever.
TEST(DecodeYAML, CookieSecureTakesAutoOrABoolean) {
  using enum CookieSecureMode;
  struct Case {
    const char* text;
    CookieSecureMode want;
  };
  // "auto" is matched as a string, so quotes and a !!str tag make no difference to it. The
  // booleans are plain words or carry !!bool; a quoted "true" is a type error, which
  // ReportsTypeErrors checks.
  const Case cases[] = {
      {"auto", kAuto}, {"\"auto\"", kAuto}, {"'auto'", kAuto},     {"!!str auto", kAuto},
      {"~", kAuto},    {"", kAuto},         {"true", kAlways},     {"yes", kAlways},
      {"On", kAlways}, {"Y", kAlways},      {"!!bool y", kAlways}, {"false", kNever},
      {"no", kNever},  {"OFF", kNever},     {"n", kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One starting value is not enough with three states, so each text is tried from both of the
    // others. "yes" is decoded over kAuto and over kNever and must end as kAlways each time; the
    // 15 texts make 30 decodes.
    for (const CookieSecureMode before : {kAuto, kAlways, kNever}) {
      // Starting from the wanted value would pass even if the decoder never wrote the field.
      if (before == c.want) continue;
      Config got;
      got.Auth.CookieSecure = before;
      const std::string yaml = std::string("auth:\n  cookie_secure: ") + c.text + "\n";
      const Status status = DecodeYAML(yaml, got);
      ASSERT_TRUE(status.has_value()) << status.error().text();
      EXPECT_EQ(got.Auth.CookieSecure, c.want);
    }
  }
}

// A document that must be refused, with the complete text of its error. The text is compared as a
// whole, so line numbers, punctuation and the order of collected errors all count.
struct ErrorCase {
  const char* name;
  std::string yaml;
  std::string want;
};

// Shared by the tests for type errors, syntax errors and refused documents. It returns void
// because the ASSERT macros need that, and a failed ASSERT leaves only this function, not the test
// that called it. The has_value() check has to come before error(), which may be read only on a
// failed status.
void expectErrors(std::span<const ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    const Status status = DecodeYAML(c.yaml, config);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text(), c.want);
  }
}

// A type mismatch does not stop decoding: later mismatches are collected as well and listed in
// document order, one per line, under a common heading. A syntax error is different: it is
// reported alone, even when a mismatch comes before it in the text.
TEST(DecodeYAML, ReportsTypeErrors) {
  constexpr std::string_view kEAcute = "\xc3\xa9";         // two bytes, one code point
  constexpr std::string_view kCheckMark = "\xe2\x9c\x93";  // three bytes, one code point
  // Ends with the two spaces that indent the first error. Cases with several errors write the line
  // break and the indent of each further line themselves.
  const std::string head = "yaml: unmarshal errors:\n  ";
  const ErrorCase cases[] = {
      {"unknown word for the boolean", "auth:\n  require_approval: maybe\n",
       head + "line 2: cannot unmarshal !!str `maybe` into bool"},
      {"quoted true for the boolean", "auth:\n  require_approval: \"true\"\n",
       head + "line 2: cannot unmarshal !!str `true` into bool"},
      {"single-quoted yes for the boolean", "auth:\n  require_approval: 'yes'\n",
       head + "line 2: cannot unmarshal !!str `yes` into bool"},
      {"explicit !!str for the boolean", "auth:\n  require_approval: !!str on\n",
       head + "line 2: cannot unmarshal !!str `on` into bool"},
      {"explicit !!bool that is no boolean", "auth:\n  require_approval: !!bool maybe\n",
       head + "line 2: cannot unmarshal !!bool `maybe` into bool"},
      {"local tag for the boolean", "auth:\n  require_approval: !custom yes\n",
       head + "line 2: cannot unmarshal !custom `yes` into bool"},
      {"sequence for the boolean", "auth:\n  require_approval: [true]\n",
       head + "line 2: cannot unmarshal !!seq into bool"},
      {"scalar for a list", "webauthn:\n  rp_origins: http://localhost:9000\n",
       head + "line 2: cannot unmarshal !!str `http://...` into list of string"},
      {"quoted scalar for a list", "cors:\n  allowed_origins: '*'\n",
       head + "line 2: cannot unmarshal !!str `*` into list of string"},
      {"mapping for a list", "cors:\n  allowed_origins: {a: b}\n",
       head + "line 2: cannot unmarshal !!map into list of string"},
      {"sequence for a text", "webauthn:\n  rp_id: [a, b]\n",
       head + "line 2: cannot unmarshal !!seq into string"},
      {"block mapping for a text", "database:\n  path:\n    file: x.db\n",
       head + "line 3: cannot unmarshal !!map into string"},
      {"tagged mapping keeps its tag", "database:\n  path: !!omap {a: b}\n",
       head + "line 2: cannot unmarshal !!omap into string"},
      {"list elements that are not scalars",
       "auth:\n  allowed_emails:\n    - a@x\n    - [b@y]\n    - {c: d}\n",
       head + "line 4: cannot unmarshal !!seq into string\n"
              "  line 5: cannot unmarshal !!map into string"},
      {"scalar document", "just some text\n",
       head + "line 1: cannot unmarshal !!str `just so...` into Config"},
      {"sequence document", "\n- a\n- b\n", head + "line 2: cannot unmarshal !!seq into Config"},
      {"scalar for webauthn", "webauthn: 5\n",
       head + "line 1: cannot unmarshal !!int `5` into WebAuthnConfig"},
      {"sequence for database", "database: [a]\n",
       head + "line 1: cannot unmarshal !!seq into DatabaseConfig"},
      {"sequence for server", "server: [127.0.0.1]\n",
       head + "line 1: cannot unmarshal !!seq into ServerConfig"},
      {"quoted scalar for cors", "cors: '*'\n",
       head + "line 1: cannot unmarshal !!str `*` into CORSConfig"},
      {"boolean for auth", "auth: yes\n",
       head + "line 1: cannot unmarshal !!bool `yes` into AuthConfig"},
      {"several mismatches in document order",
       "webauthn:\n"
       "  rp_id: [x]\n"
       "  rp_origins: https://one.example\n"
       "database:\n"
       "  path: {a: b}\n"
       "auth:\n"
       "  require_approval: \"false\"\n"
       "  allowed_emails: a@x\n",
       head + "line 2: cannot unmarshal !!seq into string\n"
              "  line 3: cannot unmarshal !!str `https:/...` into list of string\n"
              "  line 5: cannot unmarshal !!map into string\n"
              "  line 7: cannot unmarshal !!str `false` into bool\n"
              "  line 8: cannot unmarshal !!str `a@x` into list of string"},
      {"unknown word for cookie_secure", "auth:\n  cookie_secure: maybe\n",
       head + "line 2: cannot unmarshal !!str `maybe` into auto or bool"},
      {"quoted true for cookie_secure", "auth:\n  cookie_secure: \"true\"\n",
       head + "line 2: cannot unmarshal !!str `true` into auto or bool"},
      {"auto in another letter case", "auth:\n  cookie_secure: Auto\n",
       head + "line 2: cannot unmarshal !!str `Auto` into auto or bool"},
      {"number for cookie_secure", "auth:\n  cookie_secure: 1\n",
       head + "line 2: cannot unmarshal !!int `1` into auto or bool"},
      {"auto tagged as a boolean", "auth:\n  cookie_secure: !!bool auto\n",
       head + "line 2: cannot unmarshal !!bool `auto` into auto or bool"},
      {"sequence for cookie_secure", "auth:\n  cookie_secure: [auto]\n",
       head + "line 2: cannot unmarshal !!seq into auto or bool"},
      {"ten characters are shown whole", "auth:\n  require_approval: abcdefghij\n",
       head + "line 2: cannot unmarshal !!str `abcdefghij` into bool"},
      {"eleven characters are cut", "auth:\n  require_approval: abcdefghijk\n",
       head + "line 2: cannot unmarshal !!str `abcdefg...` into bool"},
      {"ten code points of two bytes are shown whole",
       "auth:\n  require_approval: " + repeat(kEAcute, 10) + "\n",
       head + "line 2: cannot unmarshal !!str `" + repeat(kEAcute, 10) + "` into bool"},
      {"eleven code points are cut after seven",
       "auth:\n  require_approval: " + repeat(kCheckMark, 11) + "\n",
       head + "line 2: cannot unmarshal !!str `" + repeat(kCheckMark, 7) + "...` into bool"},
      {"an aliased value is reported where it is written", "bad: &b [x]\nwebauthn:\n  rp_id: *b\n",
       head + "line 1: cannot unmarshal !!seq into string"},
      {"a syntax error stops decoding and wins over type errors",
       "auth:\n  require_approval: maybe\n  extra: [\n",
       "yaml: line 4: end of sequence flow not found"},
  };
  expectErrors(cases);
}

// The tag shown in a type error is the YAML 1.1 resolution of the plain scalar.
TEST(DecodeYAML, ResolvesPlainScalarTags) {
  struct Case {
    const char* text;
    const char* tag;
  };
  // Close pairs mark the borders of each type. "0755" is an octal integer, but "08" has a digit
  // octal lacks and is a string. "190:20:30" counts in base 60, while "12:60" has a part out of
  // range. "2001-1-5" is a timestamp only when a time follows; a date alone needs two-digit months
  // and days. "0o17" is the octal form of YAML 1.2 and stays a string here.
  const Case cases[] = {
      {"1", "!!int"},
      {"-12", "!!int"},
      {"+0", "!!int"},
      {"1_000", "!!int"},
      {"0x1F", "!!int"},
      {"0b1010", "!!int"},
      {"0755", "!!int"},
      {"190:20:30", "!!int"},
      {"1.5", "!!float"},
      {"-.5", "!!float"},
      {"1.", "!!float"},
      {"6.8523015e+5", "!!float"},
      {"1e5", "!!float"},
      {"1_000.5", "!!float"},
      {".inf", "!!float"},
      {"-.Inf", "!!float"},
      {"+.INF", "!!float"},
      {".NaN", "!!float"},
      {"190:20:30.15", "!!float"},
      {"2001-12-14", "!!timestamp"},
      {"2001-12-14t21:59:43.10-05:00", "!!timestamp"},
      {"2001-12-14 21:59:43.10 -5", "!!timestamp"},
      {"2001-1-5 1:02:03Z", "!!timestamp"},
      {"2001-1-5", "!!str"},
      {"08", "!!str"},
      {"0x", "!!str"},
      {"1.2.3", "!!str"},
      {".", "!!str"},
      {"1e", "!!str"},
      {"12:60", "!!str"},
      {"-.nan", "!!str"},
      {"0o17", "!!str"},
      {"yes please", "!!str"},
      {"nULL", "!!str"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Config config;
    // None of the texts is a boolean, so decoding must fail, and the error names the tag the
    // scalar resolved to. That makes the resolution visible without any further interface.
    const Status status =
        DecodeYAML(std::string("auth:\n  require_approval: ") + c.text + "\n", config);
    ASSERT_FALSE(status.has_value());
    // Stops at the opening backquote, because what follows may be cut: "190:20:30.15" has twelve
    // characters and would not appear whole.
    const std::string want = std::string("line 2: cannot unmarshal ") + c.tag + " `";
    EXPECT_NE(status.error().text().find(want), std::string::npos) << status.error().text();
  }
}

TEST(DecodeYAML, ReportsSyntaxErrors) {
  const ErrorCase cases[] = {
      {"mapping value inside a plain scalar", "a: b: c\n", "yaml: line 1: illegal map value"},
      {"unclosed flow sequence", "webauthn:\n  rp_origins: [a, b\n",
       "yaml: line 3: end of sequence flow not found"},
      {"undefined alias", "database:\n  path: *missing\n",
       "yaml: line 2: the referenced anchor is not defined"},
      {"unknown escape", "database:\n  path: \"\\q\"\n",
       "yaml: line 2: unknown escape character: q"},
      {"tab as indentation", "auth:\n\trequire_approval: no\n", "yaml: line 2: illegal map value"},
  };
  expectErrors(cases);
}

// The database section is complete and valid before the broken list begins, yet its value must not
// reach the record. Callers can rely on a syntax error changing nothing, even when it comes late
// in the document.
TEST(DecodeYAML, SyntaxErrorLeavesRecordUntouched) {
  Config config;
  config.Database.Path = "kept.db";
  const Status status = DecodeYAML("database:\n  path: new.db\nauth: [\n", config);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(config.Database.Path, "kept.db");
}

TEST(DecodeYAML, RefusesHostileDocuments) {
  // The limit counts every open collection, the outer mapping included. "x: " followed by 64
  // brackets is therefore 65 levels deep and refused; with 63 brackets it is exactly 64 and passes
  // in the next test.
  const std::string tooDeep = "yaml: line 1: document nested deeper than 64 levels";
  // 1000 elements behind one alias, reached again through each repetition of the section.
  const std::string wide = "big: &big [" + repeat("x, ", 999) + "x]\nw: &w {rp_origins: *big}\n";
  // For 100000 open brackets the depth error must come before the error about the missing end, so
  // the parser has to stop on the way down. An alias inside its own node is reported at the line
  // of the alias, whereas a type error in an aliased value names the line where the value is
  // written.
  const ErrorCase cases[] = {
      {"flow nesting one level too deep", "x: " + repeat("[", 64) + repeat("]", 64), tooDeep},
      {"unterminated flow nesting far too deep", repeat("[", 100000), tooDeep},
      {"block nesting too deep",
       [] {
         std::string doc;
         for (int i = 0; i < 200; ++i) doc += std::string(2 * i, ' ') + "a:\n";
         return doc;
       }(),
       "yaml: line 65: document nested deeper than 64 levels"},
      {"alias inside its own sequence", "a: &a [x, *a]\n",
       "yaml: line 1: alias *a refers to a node that contains it"},
      {"alias inside its own mapping", "webauthn: &w\n  rp_id: x\n  again: *w\n",
       "yaml: line 3: alias *w refers to a node that contains it"},
      {"aliases multiplying the work", wide + repeat("webauthn: *w\n", 20),
       "yaml: aliases expand to more than 10000 values"},
  };
  expectErrors(cases);
}

// The counterpart of the test above: documents just inside the limits, or large only on paper,
// must still be accepted.
TEST(DecodeYAML, AcceptsBoundedNestingAndAliasUse) {
  Config config;
  const Status nested = DecodeYAML("x: " + repeat("[", 63) + repeat("]", 63) + "\n", config);
  ASSERT_TRUE(nested.has_value()) << nested.error().text();

  // Nested aliases that would expand to 10^9 values when copied: the decoder never unfolds them.
  std::string laughs = "l0: &l0 [" + repeat("lol, ", 9) + "lol]\n";
  // l0 holds ten words, and each further list names the one before it ten times: l1 stands for 100
  // words, l2 for 1000, and l8 for 10^9. The text itself grows by only one short line per level.
  for (int i = 1; i < 9; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    const std::string name = "l" + std::to_string(i);
    laughs += name + ": &" + name + " [" + repeat(prev + ", ", 9) + prev + "]\n";
  }
  // "extra" is a key the record does not have, so the values behind its alias are not wanted by
  // any field and must not count against the limit on expansion.
  const Status ignored = DecodeYAML(laughs + "extra: *l8\n", config);
  EXPECT_TRUE(ignored.has_value()) << ignored.error().text();

  const std::string wide = "big: &big [" + repeat("x, ", 999) + "x]\nw: &w {rp_origins: *big}\n";
  // The same text as in the refused case, but with 5 repetitions of the section in place of 20.
  // That is about 5000 values, under the limit of 10000, where 20 repetitions come to about 20000.
  const Status repeated = DecodeYAML(wide + repeat("webauthn: *w\n", 5), config);
  ASSERT_TRUE(repeated.has_value()) << repeated.error().text();
  // Each repetition replaces the list and does not add to it, so 1000 elements remain, not 5000.
  EXPECT_EQ(config.WebAuthn.RPOrigins.size(), 1000u);
}

// An unknown key is skipped with a warning that gives its full path and line, and a suggestion if
// a known key is close enough. For a misspelt section only the section is named: admin_email under
// "autth" gets no warning of its own.
TEST(DecodeYAML, NamesEachIgnoredKeyAndTheOneItProbablyMeans) {
  const struct {
    const char* name;
    std::string yaml;
    // The warnings expected, in document order. An empty list means that nothing may be reported.
    std::vector<std::string> want;
  } cases[] = {
      {"known keys say nothing", "auth:\n  require_approval: false\nlog: {level: info}\n", {}},
      {"one letter dropped",
       "auth:\n  require_aproval: false\n",
       {"Unknown configuration key auth.require_aproval (line 2) is ignored; did you mean "
        "auth.require_approval?"}},
      {"two letters swapped",
       "webauthn:\n  rp_orgiins: []\n",
       {"Unknown configuration key webauthn.rp_orgiins (line 2) is ignored; did you mean "
        "webauthn.rp_origins?"}},
      {"a misspelt section, whose keys are not read",
       "autth:\n  admin_email: a@x\n",
       {"Unknown configuration key autth (line 1) is ignored; did you mean auth?"}},
      {"letter case and dashes are free",
       "database:\n  URL: x\nserver:\n  Web-Root: w\n",
       {"Unknown configuration key database.URL (line 2) is ignored; did you mean database.url?",
        "Unknown configuration key server.Web-Root (line 4) is ignored; did you mean "
        "server.web_root?"}},
      {"nothing close",
       "log:\n  colour: blue\ntheme: dark\n",
       {"Unknown configuration key log.colour (line 2) is ignored",
        "Unknown configuration key theme (line 3) is ignored"}},
      {"the access section still refuses them", "access:\n  defualt: deny\n", {}},
  };
  // Only the warnings are judged here. The status is discarded, so a case does not depend on
  // whether its document decodes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    std::vector<std::string> warnings;
    (void)DecodeYAML(c.yaml, config, &warnings);
    // Compares number, order and exact wording, so an extra warning fails the case as much as a
    // missing one.
    EXPECT_EQ(warnings, c.want);
  }
  // A key that is no misspelling of a short name is not matched to it.
  EXPECT_EQ(ClosestKey("xyz", {"log", "url"}), "");
  // An empty result means that no candidate is close enough. Two neighbouring letters swapped
  // still count as a near miss, even in a name of three letters.
  EXPECT_EQ(ClosestKey("lgo", {"log", "url"}), "log");
  // Two of three letters differ, which is too much for so short a name, although the first letter
  // agrees.
  EXPECT_EQ(ClosestKey("lxx", {"log", "url"}), "");
  // One missing letter is accepted at this length.
  EXPECT_EQ(ClosestKey("lg", {"log", "url"}), "log");
  // A key far longer than any candidate must simply find no match.
  EXPECT_EQ(ClosestKey(std::string(100, 'a'), {"auth"}), "");
}

}  // namespace
}  // namespace corvane::config
