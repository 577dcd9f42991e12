// The payload reader: what it keeps, and which error each malformed payload gets.
#include "sessions/session_value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::sessions {
namespace {

// Runs payload texts through DeserializeValues and compares either the whole resulting map or the
// exact error text, so a change of wording fails here too. Syntax errors, well-formed JSON that is
// not an object, and values that cannot be kept each have their own message. A round trip then
// feeds the output of SerializeValues back to the reader, and the last test pins the text of
// FormatValues. The table loops put the payload in the failure trace.
TEST(SessionValue, ReadsWhatItKeeps) {
  // A null member is kept as a nullptr value, not dropped, and -0 reads as the integer 0. Both
  // ends of the signed 64-bit range must survive exactly, so a reader that went through double
  // would fail the "k" and "j" row.
  const struct {
    std::string payload;
    SessionValues expected;
  } cases[] = {
      {"{}", {}},
      {" \t\r\n{ \"a\" : true , \"b\":false,\"c\":null}\n ",
       {{"a", true}, {"b", false}, {"c", nullptr}}},
      {R"({"n":0,"m":-0,"k":-9223372036854775808,"j":9223372036854775807})",
       {{"n", std::int64_t{0}}, {"m", std::int64_t{0}}, {"k", INT64_MIN}, {"j", INT64_MAX}}},
      {R"({"s":"a\"b\\c\/d\b\f\n\r\t"})", {{"s", std::string("a\"b\\c/d\b\f\n\r\t")}}},
      {R"({"s":"\u0041\u00e9\u20ac\ud83d\ude00"})",
       {{"s", std::string("A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")}}},
      {"{\"s\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}",
       {{"s", std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")}}},
      {R"({"s":"\u0000"})", {{"s", std::string(1, '\0')}}},
      // The last of repeated members counts, even when an earlier one could not be kept.
      {R"({"a":1,"a":"two"})", {{"a", std::string("two")}}},
      {R"({"a":[1,{"x":2}],"a":3})", {{"a", std::int64_t{3}}}},
      {R"({"":""})", {{"", std::string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto values = DeserializeValues(c.payload);
    // ASSERT rather than EXPECT, because the next line dereferences the result. A failed row
    // therefore ends the test and the rows after it do not run.
    ASSERT_TRUE(values) << values.error().text();
    EXPECT_EQ(*values, c.expected);
  }
}

TEST(SessionValue, RefusesWithTheRightError) {
  const std::string kInvalid = "payload is not valid JSON";
  const std::string kNotObject = "payload is not a JSON object";
  // Syntax is judged before kind: {"a":[1,2} is invalid JSON, although a closed array there would
  // be an unsupported type. Integers split by size: 9223372036854775808, one above INT64_MAX, up
  // to 18446744073709551615 are out of range, while one more than that, or one below INT64_MIN,
  // counts as an unsupported type.
  const struct {
    // A std::string with an explicit length can hold a NUL: the row built with length 8 is the
    // seven characters of {"a":1} plus the NUL byte, which a plain C string would lose.
    std::string payload;
    std::string error;
  } cases[] = {
      {"", kInvalid},
      {"   ", kInvalid},
      {"{", kInvalid},
      {"{} {}", kInvalid},
      {"{},", kInvalid},
      {R"({"a":1,})", kInvalid},
      {R"({"a" 1})", kInvalid},
      {R"({a:1})", kInvalid},
      {R"({'a':1})", kInvalid},
      {R"({"a":01})", kInvalid},
      {R"({"a":+1})", kInvalid},
      {R"({"a":1.})", kInvalid},
      {R"({"a":.5})", kInvalid},
      {R"({"a":1e})", kInvalid},
      {R"({"a":-})", kInvalid},
      {R"({"a":tru})", kInvalid},
      {R"({"a":nul})", kInvalid},
      {R"({"a":True})", kInvalid},
      {R"({"a":"\x"})", kInvalid},
      {R"({"a":"\u12"})", kInvalid},
      {R"({"a":"\ud800"})", kInvalid},             // high surrogate alone
      {R"({"a":"\ud800\u0041"})", kInvalid},       // followed by something else
      {R"({"a":"\udc00"})", kInvalid},             // low surrogate alone
      {"{\"a\":\"\x01\"}", kInvalid},              // raw control character
      {"{\"a\":\"\xc3\"}", kInvalid},              // cut sequence
      {"{\"a\":\"\xc0\xaf\"}", kInvalid},          // overlong
      {"{\"a\":\"\xed\xa0\x80\"}", kInvalid},      // encoded surrogate
      {"{\"a\":\"\xf4\x90\x80\x80\"}", kInvalid},  // above U+10FFFF
      {"\xef\xbb\xbf{}", kInvalid},                // no byte-order mark
      {std::string("{\"a\":1}\0", 8), kInvalid},
      {R"({"a":[1,2})", kInvalid},  // a nested value is still checked
      {R"({"a":{"b":}})", kInvalid},
      {std::string(600, '[') + std::string(600, ']'), kInvalid},  // deeper than we follow
      {"[1]", kNotObject},
      {R"("x")", kNotObject},
      {"1", kNotObject},
      {"null", kNotObject},
      {R"({"a":1.5})", R"(payload value of "a" has an unsupported type)"},
      {R"({"a":1e2})", R"(payload value of "a" has an unsupported type)"},
      {R"({"a":[]})", R"(payload value of "a" has an unsupported type)"},
      {R"({"a":{}})", R"(payload value of "a" has an unsupported type)"},
      {R"({"a":-9223372036854775809})", R"(payload value of "a" has an unsupported type)"},
      {R"({"a":18446744073709551616})", R"(payload value of "a" has an unsupported type)"},
      {R"({"a":9223372036854775808})", R"(payload value of "a" is out of range)"},
      {R"({"a":18446744073709551615})", R"(payload value of "a" is out of range)"},
      // Reported for the first key in key order, not in document order.
      {R"({"z":[],"b":1.5})", R"(payload value of "b" has an unsupported type)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto values = DeserializeValues(c.payload);
    ASSERT_FALSE(values);
    EXPECT_EQ(values.error().text(), c.error);
  }
}

TEST(SessionValue, WhatIsWrittenReadsBack) {
  // One value of each kind, and a string with characters a writer may have to escape: a quote,
  // markup characters, U+2028 and the control byte 0x01. The reader refuses that last one raw, so
  // the writer has to escape it for the round trip to work.
  const SessionValues values = {{"authenticated", true},
                                {"user_email", std::string("a\"<b>&\xe2\x80\xa8\x01@example.com")},
                                {"user_id", std::int64_t{-7}},
                                {"gone", nullptr}};
  auto text = SerializeValues(values);
  ASSERT_TRUE(text);
  auto back = DeserializeValues(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, values);
}

// The debug rendering shows every member as stored, whatever its kind.
TEST(SessionValue, FormatsEveryMember) {
  // The string "true" and the boolean true render alike, since strings are printed without quotes.
  // Members come out in key order, so "n", given last here, is printed second.
  const SessionValues values = {{"authenticated", std::string("true")},
                                {"user_id", true},
                                {"user_email", nullptr},
                                {"n", std::int64_t{-3}}};
  EXPECT_EQ(FormatValues(values), "map[authenticated:true n:-3 user_email:<nil> user_id:true]");
  EXPECT_EQ(FormatValues({}), "map[]");
}

}  // namespace
}  // namespace corvane::sessions
