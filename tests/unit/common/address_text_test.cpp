// The look-alike rules for address texts: every listed white space at either end, every
// control character anywhere, malformed UTF-8; white space inside and other scripts pass.
#include "common/address_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/utf8.h"

namespace corvane {
namespace {

std::string Utf8(std::uint32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

TEST(AddressText, FindsTheFault) {
  struct Case {
    std::string text;
    std::optional<AddressFault> fault;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"alice@example.com", std::nullopt},
      {"ali ce@example.com", std::nullopt},
      {"ali\u00A0ce@example.com", std::nullopt},
      {"\u00FCber@b\u00FCcher.example", std::nullopt},
      {"\u0430dmin@example.com", std::nullopt},  // other scripts are the allow-list's business
      {"admin@example.com ", AddressFault::kSurroundingSpace},
      {" admin@example.com", AddressFault::kSurroundingSpace},
      {"admin@example.com\u3000", AddressFault::kSurroundingSpace},
      {"\u2028admin@example.com", AddressFault::kSurroundingSpace},
      {" ", AddressFault::kSurroundingSpace},
      {"admin@example.com\t", AddressFault::kControlCharacter},
      {"admin@example.com\r\n", AddressFault::kControlCharacter},
      {std::string("admin@example.com\0", 18), AddressFault::kControlCharacter},
      {"ad\x7Fmin@example.com", AddressFault::kControlCharacter},
      {"ad\u0085min@example.com", AddressFault::kControlCharacter},
      {"ad\u009Fmin@example.com", AddressFault::kControlCharacter},
      {"admin@example.com\xFF", AddressFault::kMalformedUtf8},
      {"admin@example.com\xC3", AddressFault::kMalformedUtf8},
      {"\xC0\xA0@example.com", AddressFault::kMalformedUtf8},      // overlong space
      {"\xED\xA0\x80@example.com", AddressFault::kMalformedUtf8},  // a surrogate
      {"\x01\xFF", AddressFault::kMalformedUtf8},                  // malformed wins over control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(FindAddressFault(c.text), c.fault);
  }
}

// The whole White_Space set, at the front and at the back, and no neighbour of it.
TEST(AddressText, EveryWhiteSpaceAtEitherEndAndOnlyThose) {
  const std::uint32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                       0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  for (std::uint32_t cp : white_space) {
    SCOPED_TRACE(cp);
    EXPECT_TRUE(FindAddressFault(Utf8(cp) + "a@b"));
    EXPECT_TRUE(FindAddressFault("a@b" + Utf8(cp)));
  }
  const std::uint32_t neighbours[] = {0xA1,   0x167F, 0x1681, 0x1FFF, 0x200B, 0x2027, 0x202A,
                                      0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF};
  for (std::uint32_t cp : neighbours) {
    SCOPED_TRACE(cp);
    EXPECT_EQ(FindAddressFault(Utf8(cp) + "a@b" + Utf8(cp)), std::nullopt);
  }
}

TEST(AddressText, EveryControlCharacterAnywhere) {
  for (std::uint32_t cp = 0; cp <= 0xA0; ++cp) {
    const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
    SCOPED_TRACE(cp);
    // Appended rather than "a" + ...: gcc 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string text = "a";
    text += Utf8(cp);
    text += "@b";
    EXPECT_EQ(FindAddressFault(text) == AddressFault::kControlCharacter, control);
  }
}

}  // namespace
}  // namespace corvane
