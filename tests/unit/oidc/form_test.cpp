// The form reader: what it reads, what it refuses with which text, the bounds, repeats, and
// that its writer's output reads back to the same fields.
#include "oidc/form.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace corvane::oidc {
namespace {

using test_support::FailsWith;

TEST(Form, ReadsWhatClientsSend) {
  struct Case {
    const char* encoded;
    std::vector<FormField> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a=1", {{"a", "1"}}},
      {"grant_type=authorization_code&code=abc",
       {{"grant_type", "authorization_code"}, {"code", "abc"}}},
      {"scope=openid+profile%20email", {{"scope", "openid profile email"}}},
      {"redirect_uri=https%3A%2F%2Fapp.example.org%2Fcb%3Fx%3D1",
       {{"redirect_uri", "https://app.example.org/cb?x=1"}}},
      // Raw reserved characters are taken as they are: hand-written clients send them.
      {"redirect_uri=https://app.example.org/cb", {{"redirect_uri", "https://app.example.org/cb"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"%41%62=%e2%82%ac", {{"Ab", "\xe2\x82\xac"}}},
      {"%2B=%2b", {{"+", "+"}}},
      // Empty pieces are skipped; an empty value is an omitted parameter.
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"state=&a=1", {{"a", "1"}}},
      {"flag&a=1", {{"a", "1"}}},
      {"=x", {{"", "x"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    const auto form = Form::Parse(c.encoded);
    ASSERT_TRUE(form.has_value()) << form.error().text();
    EXPECT_EQ(form->fields(), c.want);
  }
}

TEST(Form, RefusesMalformedText) {
  struct Case {
    std::string encoded;
    const char* error;
  };
  const Case cases[] = {
      {"a=%", "invalid percent-escape at byte 2"},
      {"a=%4", "invalid percent-escape at byte 2"},
      {"a=%4g", "invalid percent-escape at byte 2"},
      {"a=1&b%=2", "invalid percent-escape at byte 5"},
      {"a=%%41", "invalid percent-escape at byte 2"},
      {"a=1\n", "control byte at byte 3"},
      {"a=1\tb", "control byte at byte 3"},
      {std::string("a=\0", 3), "control byte at byte 2"},
      {"a=\x7f", "control byte at byte 2"},
      {"a=1&b=%ff", "parameter is not UTF-8 at byte 6"},
      {"a=1&%c0%af=1", "parameter is not UTF-8 at byte 4"},
      {"a=\xed\xa0\x80", "parameter is not UTF-8 at byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    const auto form = Form::Parse(c.encoded);
    EXPECT_THAT(form, FailsWith(c.error));
    if (!form) {
      EXPECT_EQ(form.error().kind, ErrorKind::kMalformed);
    }
  }
}

TEST(Form, KeepsEscapedControlBytes) {
  // An escaped control byte is text the client meant; only raw ones are refused.
  const auto form = Form::Parse("a=%0A%00");
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->fields()[0].value, std::string("\n\0", 2));
}

TEST(Form, BoundsLengthAndCount) {
  std::string longest = "a=";  // appended: gcc 12 -O3 -Wrestrict is false on "x" + std::string
  longest.append(kMaxFormBytes - 2, 'x');
  EXPECT_TRUE(Form::Parse(longest).has_value());
  const auto too_long = Form::Parse(longest + "x");
  EXPECT_THAT(too_long, FailsWith("form is longer than 65536 bytes"));
  EXPECT_EQ(too_long.error().kind, ErrorKind::kLimit);

  std::string many;
  for (std::size_t i = 0; i < kMaxFormParameters; ++i) {
    many += 'p';
    many += std::to_string(i);
    many += "=1&";
  }
  EXPECT_TRUE(Form::Parse(many).has_value());
  // Omitted (empty) parameters count too: the bound is on the work, not on what is kept.
  const auto too_many = Form::Parse(many + "x=");
  EXPECT_THAT(too_many, FailsWith("form has more than 100 parameters"));
  EXPECT_EQ(too_many.error().kind, ErrorKind::kLimit);
}

TEST(Form, SingleRefusesRepeatsAndKnowsAbsence) {
  const auto form = Form::Parse("b=2&a=1&c=3&b=4&c=&d=5&d=6&d=7");
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->repeated(), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(form->Single("a").value(), "1");
  EXPECT_EQ(form->Single("c").value(), "3");  // the empty repeat counts as omitted
  EXPECT_EQ(form->Single("e").value(), std::nullopt);
  EXPECT_THAT(form->Single("b"), FailsWith("parameter b given more than once"));
  EXPECT_THAT(form->Single("d"), FailsWith("parameter d given more than once"));
  EXPECT_TRUE(form->Has("d"));
  EXPECT_FALSE(form->Has("e"));
  EXPECT_TRUE(form->IsRepeated("b"));
  EXPECT_FALSE(form->IsRepeated("a"));
}

TEST(Form, EncodesSoThatParsingGivesTheSameFields) {
  const std::vector<FormField> fields{
      {"code", "Sp1x-_.~AB"},
      {"state", "a b&c=d+e%f"},
      {"iss", "https://id.example.org/x?y=1#z"},
      {"error_description", "\xe2\x82\xac \n*"},
  };
  const std::string encoded = EncodeForm(fields);
  EXPECT_EQ(encoded,
            "code=Sp1x-_.%7EAB&state=a+b%26c%3Dd%2Be%25f&"
            "iss=https%3A%2F%2Fid.example.org%2Fx%3Fy%3D1%23z&"
            "error_description=%E2%82%AC+%0A*");
  const auto parsed = Form::Parse(encoded);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->fields(), fields);
}

TEST(DecodeFormComponent, DecodesOneComponent) {
  EXPECT_EQ(DecodeFormComponent("s6Bh%3Adx+y").value(), "s6Bh:dx y");
  EXPECT_EQ(DecodeFormComponent("").value(), "");
  EXPECT_THAT(DecodeFormComponent("ab%zz"), FailsWith("invalid percent-escape at byte 2"));
}

}  // namespace
}  // namespace corvane::oidc
