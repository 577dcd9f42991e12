// RFC 4648 vectors, every length round-tripped in both alphabets, and the strict refusals with
// the offset each names.
#include "crypto/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::crypto {
namespace {

// Tests the Base64 encoder and decoder against known vectors, then by round trips over growing
// data, then with malformed text. Text turns decoded bytes back into a string so that results
// compare directly with the input. Decoding yields either bytes or an error whose text names the
// offending offset, so the tests check for success before they read one or the other.
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(EncodeBase64(plain, Base64Alphabet::kStandard, Base64Padding::kPadded), coded);
    auto back = DecodeBase64(coded, Base64Alphabet::kStandard, Base64Padding::kPadded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(Text(*back), plain);
    // Cuts at the first padding sign, so Zg== becomes Zg. With no sign, find returns npos and
    // substr keeps the whole string.
    std::string unpadded = coded.substr(0, coded.find('='));
    // The URL alphabet can read these standard encodings because they hold only letters and
    // digits, which both alphabets share.
    auto back2 = DecodeBase64(unpadded, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
    ASSERT_TRUE(back2) << unpadded;
    EXPECT_EQ(Text(*back2), plain);
  }
}

TEST(Base64, EveryLengthAndByteRoundTrips) {
  std::string data;
  // At the top of each pass data holds exactly n bytes, so lengths 0 to 299 cover every remainder
  // modulo three and thus every padding form.
  for (int n = 0; n < 300; ++n) {
    for (auto alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrl}) {
      for (auto padding : {Base64Padding::kPadded, Base64Padding::kUnpadded}) {
        const std::string coded = EncodeBase64(data, alphabet, padding);
        auto back = DecodeBase64(coded, alphabet, padding);
        ASSERT_TRUE(back) << coded;
        ASSERT_EQ(Text(*back), data) << n;
      }
    }
    // The factor 37 is odd, so the first 256 passes append each byte value once, starting 11, 48,
    // 85. From length 256 on, the data contains them all.
    data.push_back(static_cast<char>((n * 37 + 11) & 0xFF));
  }
}

TEST(Base64, RefusesWithTheOffset) {
  struct Case {
    // A std::string keeps its length, which the row with an embedded zero byte needs; a C string
    // would end there.
    std::string text;
    Base64Alphabet alphabet;
    Base64Padding padding;
    // Empty means the text must decode.
    std::string error;
  };
  const auto kStd = Base64Alphabet::kStandard;
  const auto kUrl = Base64Alphabet::kUrl;
  const auto kPad = Base64Padding::kPadded;
  const auto kNoPad = Base64Padding::kUnpadded;
  // In Zh== the h is 33, binary 100001. Only its top two bits complete the byte, so the remaining
  // 0001 must be zero and offset 1 is named; g is 32 and passes. An incomplete group is reported
  // at its start: 4 for Zm9vY.
  const std::vector<Case> cases = {
      {"Zm9", kStd, kPad, "illegal base64 data at input byte 0"},  // not a multiple of four
      {"Zm9vY", kStd, kPad, "illegal base64 data at input byte 4"},
      {"Zm9vYmE", kStd, kNoPad, ""},                                   // unpadded: fine
      {"Zm9vY", kStd, kNoPad, "illegal base64 data at input byte 4"},  // one character left over
      {"Zm9v!mFy", kStd, kPad, "illegal base64 data at input byte 4"},
      {"Zm9vYmF!", kStd, kPad, "illegal base64 data at input byte 7"},
      {"Zm+v", kUrl, kPad,
       "illegal base64 data at input byte 2"},  // standard character, URL alphabet
      {"Zm-v", kStd, kPad, "illegal base64 data at input byte 2"},
      {"Zg=a", kStd, kPad, "illegal base64 data at input byte 2"},
      {"Z===", kStd, kPad, "illegal base64 data at input byte 1"},
      {"Zg==Zg==", kStd, kPad, "illegal base64 data at input byte 2"},  // padding inside
      {"Zh==", kStd, kPad, "illegal base64 data at input byte 1"},      // low bits set
      {"Zm9=", kStd, kPad, "illegal base64 data at input byte 2"},
      {"Zm8=", kStd, kPad, ""},
      {"Zm8", kStd, kNoPad, ""},
      {"Zm8=", kStd, kNoPad,
       "illegal base64 data at input byte 3"},  // padding where none is allowed
      {std::string("Zm\0v", 4), kStd, kPad, "illegal base64 data at input byte 2"},
      {"Zm9v\xc3\xa9mFyZ", kStd, kNoPad, "illegal base64 data at input byte 4"},
  };
  for (const auto& c : cases) {
    auto result = DecodeBase64(c.text, c.alphabet, c.padding);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.text;
    } else {
      // Stops the test here if decoding succeeded, since there would be no error to read on the
      // next line.
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().text(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace corvane::crypto
