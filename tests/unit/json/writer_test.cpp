// The writer's output rules, case by case: escapes, key order, fixed forms, failures.
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane::json {
namespace {

using namespace std::chrono;

// One value and the exact text expected for it; the name only labels a failure.
struct Case {
  const char* name;
  Value value;
  const char* want;
};

TEST(JsonWriter, EncodesEachKind) {
  const Case cases[] = {
      {"null", Value(), "null"},
      {"true", Value(true), "true"},
      {"false", Value(false), "false"},
      {"negative integer", Value(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {"plain text", Value("hello"), R"("hello")"},
      {"quote and backslash", Value(R"(a"b\c)"), R"("a\"b\\c")"},
      {"named control escapes", Value("\n\r\t\b\f"), R"("\n\r\t\b\f")"},
      {"other controls", Value(std::string("\x00\x01\x1f", 3)), R"("\u0000\u0001\u001f")"},
      {"html-safe", Value("<b>&</b>"), R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"non-ascii kept", Value("Jürgen ✓ 😀"), "\"Jürgen ✓ 😀\""},
      {"line and paragraph separators", Value("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
      {"lone continuation byte", Value("a\x80z"), R"("a\ufffdz")"},
      {"each invalid byte replaced", Value("\xff\xfe"), R"("\ufffd\ufffd")"},
      {"truncated sequence", Value("\xe2\x82"), R"("\ufffd\ufffd")"},
      {"overlong slash", Value("\xc0\xaf"), R"("\ufffd\ufffd")"},
      {"encoded surrogate", Value("\xed\xa0\x80"), R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", Value("\xf4\x90\x80\x80"), R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"bytes as padded base64", Value(Bytes{{0xfb, 0xff}}), R"("+/8=")"},
      {"empty bytes", Value(Bytes{}), R"("")"},
      {"empty array", Value(Array{}), "[]"},
      {"array", Value(Array{1, "x", nullptr}), R"([1,"x",null])"},
      {"map sorted by key", Value(Object{{"user", 1}, {"authenticated", true}}),
       R"({"authenticated":true,"user":1})"},
      {"map keys compare as bytes", Value(Object{{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"a", 4}}),
       "{\"B\":2,\"a\":4,\"b\":1,\"\xc3\xa9\":3}"},
      {"record keeps declaration order",
       Value(Record{{{"id", 1}, {"email", "a@b"}, {"approved", false}}}),
       R"({"id":1,"email":"a@b","approved":false})"},
      {"map key escaped", Value(Object{{"<k>", 1}}), R"({"\u003ck\u003e":1})"},
      {"time UTC whole seconds", Value(Time{sys_days{2024y / May / 17} + 8h + 3min + 9s, 0, 0s}),
       R"("2024-05-17T08:03:09Z")"},
      {"time fraction trimmed",
       Value(Time{sys_days{2024y / May / 17} + 8h + 3min + 9s, 120'000'000, 0s}),
       R"("2024-05-17T08:03:09.12Z")"},
      {"year zero", Value(Time{sys_days{year{0} / January / 1}, 0, 0s}),
       R"("0000-01-01T00:00:00Z")"},
      {"year 9999", Value(Time{sys_days{year{9999} / December / 31} + 23h + 59min + 59s, 0, 0s}),
       R"("9999-12-31T23:59:59Z")"},
      {"time nanoseconds", Value(Time{sys_days{2024y / May / 17}, 1, 0s}),
       R"("2024-05-17T00:00:00.000000001Z")"},
      {"time with offset shows local clock",
       Value(Time{sys_days{2024y / May / 17} + 8h, 0, seconds(-(5 * 3600 + 30 * 60))}),
       R"("2024-05-17T02:30:00-05:30")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Marshal(c.value);
    // A failed Marshal has no text to compare, so the test stops here and shows the error.
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(JsonWriter, ObjectSetReplacesExistingKey) {
  Object o;
  // The second Set must overwrite the first; appending instead would put the key into the output
  // twice.
  o.Set("a", 1).Set("a", 2);
  EXPECT_EQ(*Marshal(Value(o)), R"({"a":2})");
}

// JSON has no NaN or infinity, and the four-digit year of the time format ends at 0000 and 9999.
// The nested cases check that one bad member fails the whole value. A nanosecond part of
// 1'000'000'000 is a full second, one past the largest fraction.
TEST(JsonWriter, ValuesWithoutJsonFormFail) {
  const Value cases[] = {
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value(std::numeric_limits<double>::infinity()),
      Value(Array{1, Value(-std::numeric_limits<double>::infinity())}),
      Value(Time{sys_days{year{10000} / January / 1}, 0, 0s}),
      Value(Object{{"t", Value(Time{sys_days{year{-1} / December / 31}, 0, 0s})}}),
      Value(Time{sys_days{2024y / May / 17}, 1'000'000'000, 0s}),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // These cases carry no name, so the index tells which one failed.
    SCOPED_TRACE(i);
    EXPECT_FALSE(Marshal(cases[i]).has_value());
  }
}

// The quoting scans a word at a time; every byte value at every offset of a word, in text long
// enough to take the word path, must come out as a byte-by-byte escaper would write it.
TEST(JsonWriter, EveryByteAtEveryOffsetIsEscapedAlike) {
  auto single = [](unsigned char c) -> std::string {
    switch (c) {
      case '"': return "\\\"";
      case '\\': return "\\\\";
      case '\n': return "\\n";
      case '\r': return "\\r";
      case '\t': return "\\t";
      case '\b': return "\\b";
      case '\f': return "\\f";
    }
    if (c >= 0x80) return "\\ufffd";  // a lone non-ASCII byte is never valid UTF-8
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      static constexpr char kHex[] = "0123456789abcdef";
      return std::string("\\u00") + kHex[c >> 4] + kHex[c & 0xF];
    }
    return std::string(1, static_cast<char>(c));
  };
  // An int, since an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text(20, 'x');
      text[at] = static_cast<char>(c);
      // Appended rather than `"\"" + ...`: gcc 12 at -O3 warns falsely (-Wrestrict) on that.
      std::string want = "\"";
      // The parts stand for 20 input bytes: with at = 3, three x, the byte under test and sixteen
      // x.
      want += std::string(at, 'x') + single(static_cast<unsigned char>(c)) +
              std::string(19 - at, 'x') + "\"";
      std::string out;
      AppendQuoted(out, text);
      ASSERT_EQ(out, want) << "byte " << c << " at " << at;
    }
  }
  // Valid multi-byte sequences straddling a word boundary stay as they are.
  for (std::size_t at = 0; at < 17; ++at) {
    // The three-byte sequence starts at this offset. With eight-byte words, offsets 6 and 7 split
    // it across the first boundary, 14 and 15 across the second.
    std::string text = std::string(at, 'x') + "\xe2\x82\xac" + std::string(20 - at, 'y');
    std::string out;
    AppendQuoted(out, text);
    // Nothing in this text needs an escape, so it must come back unchanged between quotes.
    EXPECT_EQ(out, "\"" + text + "\"") << at;
  }
}

}  // namespace
}  // namespace corvane::json
