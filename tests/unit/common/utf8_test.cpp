// The UTF-8 rule against its definition: every scalar value's encoding is accepted with its
// code point, and no other two- or three-byte string is.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane {
namespace {

// Builds the bytes straight from the bit layout and shares no code with AppendUtf8, so the tests
// compare the decoder with an independent source. It does not refuse surrogates or values past
// 0x10FFFF; callers must leave those out.
std::string Encode(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Example: 0x20AC gives 0xE0|0x2, 0x80|0x02 and 0x80|0x2C, the bytes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

// Hands over the whole string, so a result equal to s.size() means one sequence fills it; 0 means
// refused.
std::size_t Sequence(const std::string& s, std::uint32_t& cp) {
  return Utf8Sequence(reinterpret_cast<const unsigned char*>(s.data()), s.size(), cp);
}

TEST(Utf8, EveryScalarValueIsAcceptedWithItsCodePoint) {
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string text = Encode(cp);
    // Lies outside the code space, so an accepted sequence that never wrote its code point fails
    // the comparison below.
    std::uint32_t got = 0xFFFFFFFF;
    ASSERT_EQ(Sequence(text, got), text.size()) << cp;
    ASSERT_EQ(got, cp);
    ASSERT_TRUE(IsValidUtf8(text)) << cp;
    // Cut short, it is refused.
    if (text.size() > 1) {
      ASSERT_EQ(Sequence(text.substr(0, text.size() - 1), got), 0u) << cp;
    }
  }
}

TEST(Utf8, NoOtherShortStringIsAccepted) {
  std::set<std::string> valid;
  // Starts at 0x80 because one-byte strings are plain ASCII, and stops where four bytes begin. The
  // set ends up with 1920 two-byte and 61440 three-byte strings.
  for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) valid.insert(Encode(cp));
  }
  std::uint32_t cp = 0;
  for (int a = 0x80; a < 0x100; ++a) {
    for (int b = 0; b < 0x100; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(Sequence(two, cp) == 2, valid.count(two) == 1) << a << " " << b;
      // Only E0 to EF can lead a three-byte form; skipping the rest keeps the innermost loop to 16
      // * 65536 strings.
      if (a < 0xE0 || a > 0xEF) continue;
      for (int c = 0; c < 0x100; ++c) {
        const std::string three = two + static_cast<char>(c);
        // ED A0 80 has the right shape but encodes the surrogate 0xD800, which is not in the set,
        // so a length of 3 would fail here.
        ASSERT_EQ(Sequence(three, cp) == 3, valid.count(three) == 1) << a << " " << b << " " << c;
      }
    }
  }
  // Four-byte forms: the edges of the range and what lies past them.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"\xf0\x90\x80\x80", true},  {"\xf4\x8f\xbf\xbf", true},
      {"\xf0\x8f\xbf\xbf", false}, {"\xf4\x90\x80\x80", false},
      {"\xf5\x80\x80\x80", false}, {"\xf0\x90\x80\x7f", false},
      {"\xf0\x90\xc0\x80", false}, {"\xff", false},
      {"\xc0\x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sequence(c.text, cp) == c.text.size(), c.ok) << c.text.size();
    // The letters around the sequence make the scan step in and out of it: a wrong length would
    // swallow the "b" or stop inside the sequence.
    EXPECT_EQ(IsValidUtf8("a" + c.text + "b"), c.ok);
  }
}

}  // namespace
}  // namespace corvane
