// The ASCII helpers against definitions written out independently: byte by byte over all
// 256 values where a table could be wrong in one place.
#include "common/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane {
namespace {

TEST(Ascii, LowerChangesOnlyCapitalLetters) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char want = b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c;
    ASSERT_EQ(AsciiLower(c), want) << b;
  }
}

TEST(Ascii, EqualsIgnoreCase) {
  const struct {
    std::string_view a;
    std::string_view b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"bytes", "bytes", true},
      {"Bytes", "bYTES", true},
      {"Content-Length", "content-length", true},
      {"bytes", "byte", false},
      {"byte", "bytes", false},
      {"bytes", "bytez", false},
      {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit, but are not letters
      {"[", "{", false},
      {"\xC4", "\xE4", false},  // Latin-1 letters are not folded
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       true},  // UTF-8 bytes compare exactly
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {std::string_view("a\0b", 3), "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal);
  }
}

// Each call site keeps its own set: header lists and cookies trim OWS only, so a CR or LF
// left in a value stays visible to the checks after the trim.
TEST(Ascii, TrimsOnlyTheNamedSet) {
  const struct {
    std::string_view text;
    std::string_view ows;
    std::string_view space;
  } cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {" \t a b \t ", "a b", "a b"},
      {" \t ", "", ""},
      {"\r\na\r\n", "\r\na\r\n", "a"},
      {"\v\fa\f\v", "\v\fa\f\v", "a"},
      {" \r a \n ", "\r a \n", "a"},
      {"\x1C"
       "a\x85",
       "\x1C"
       "a\x85",
       "\x1C"
       "a\x85"},  // neither set holds these
      {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(TrimOws(c.text), c.ows);
    EXPECT_EQ(TrimAsciiSpace(c.text), c.space);
  }
}

// Checked against the older wording of the same set: any CHAR (0..127) except the CTLs
// (0..31 and DEL) and the separators.
TEST(Ascii, TokenCharsAreCharsOtherThanControlsAndSeparators) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  for (int b = 0; b < 256; ++b) {
    const bool want =
        b > 31 && b < 127 && kSeparators.find(static_cast<char>(b)) == std::string_view::npos;
    ASSERT_EQ(IsTokenChar(static_cast<unsigned char>(b)), want) << b;
  }
}

TEST(Ascii, Tokens) {
  const struct {
    std::string_view text;
    bool token;
  } cases[] = {
      {"", false},           {"bytes", true},
      {"X-Auth-User", true}, {"!#$%&'*+-.^_`|~09azAZ", true},
      {"by tes", false},     {"a=b", false},
      {"name\x80", false},   {std::string_view("a\0", 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(IsToken(c.text), c.token);
  }
}

}  // namespace
}  // namespace corvane
