// QRCodeSVG: the drawing is read back into a grid of modules and checked against what ISO/IEC
// 18004 fixes regardless of content: the size of each version, the quiet zone, the three
// finder patterns and the timing patterns. A transposed, shifted or inverted drawing fails.
#include "qr/qr_svg.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace corvane::qr {
namespace {

struct Drawing {
  int side = 0;
  std::vector<std::vector<bool>> dark;  // [y][x], quiet zone included
};

Drawing ReadBack(const std::string& svg) {
  Drawing d;
  std::smatch box;
  EXPECT_TRUE(std::regex_search(svg, box, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
  if (box.empty()) return d;
  d.side = std::stoi(box[1]);
  EXPECT_EQ(box[1], box[2]);
  d.dark.assign(d.side, std::vector<bool>(d.side, false));
  const std::regex square(R"(M(\d+) (\d+)h1v1h-1z)");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), square); it != std::sregex_iterator();
       ++it) {
    const int x = std::stoi((*it)[1]);
    const int y = std::stoi((*it)[2]);
    EXPECT_LT(x, d.side);
    EXPECT_LT(y, d.side);
    if (x < d.side && y < d.side) d.dark[y][x] = true;
  }
  return d;
}

// A finder pattern whose top-left module is at (x, y): dark ring, light ring, dark 3x3 core.
void ExpectFinder(const Drawing& d, int x0, int y0) {
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
      const bool core = x >= 2 && x <= 4 && y >= 2 && y <= 4;
      EXPECT_EQ(d.dark[y0 + y][x0 + x], ring || core) << "finder at " << x0 << "," << y0;
    }
  }
}

TEST(QRCodeSVG, DrawsTheSmallestVersionWithItsFixedPatterns) {
  constexpr int kQuiet = 4;
  struct Case {
    const char* name;
    std::size_t length;
    int modules;  // 17 + 4 * version
  };
  // Byte-mode capacities at level M: version 1 holds 14 bytes, 2 holds 26, 5 holds 84,
  // 6 holds 106; a sign-in link is about 90.
  const Case cases[] = {
      {"version 1, full", 14, 21},
      {"version 2, one byte more", 15, 25},
      {"version 6, a sign-in link", 90, 41},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto svg = QRCodeSVG(std::string(c.length, 'A'));
    ASSERT_TRUE(svg.has_value()) << svg.error().text();
    const Drawing d = ReadBack(*svg);
    ASSERT_EQ(d.side, c.modules + 2 * kQuiet);
    for (int i = 0; i < d.side; ++i) {
      for (int q = 0; q < kQuiet; ++q) {
        EXPECT_FALSE(d.dark[q][i] || d.dark[i][q] || d.dark[d.side - 1 - q][i] ||
                     d.dark[i][d.side - 1 - q])
            << "quiet zone at " << i;
      }
    }
    ExpectFinder(d, kQuiet, kQuiet);
    ExpectFinder(d, kQuiet + c.modules - 7, kQuiet);
    ExpectFinder(d, kQuiet, kQuiet + c.modules - 7);
    // Timing patterns: row and column 6, alternating, dark on even modules.
    for (int i = 8; i < c.modules - 8; ++i) {
      EXPECT_EQ(d.dark[kQuiet + 6][kQuiet + i], i % 2 == 0) << "timing row at " << i;
      EXPECT_EQ(d.dark[kQuiet + i][kQuiet + 6], i % 2 == 0) << "timing column at " << i;
    }
  }
}

TEST(QRCodeSVG, RefusesWhatNoQRCodeHolds) {
  // Version 40 at level M holds 2331 bytes.
  EXPECT_TRUE(QRCodeSVG(std::string(2331, 'a')).has_value());
  for (const std::string& text : {std::string(2332, 'a'), std::string("a\0b", 3)}) {
    const auto svg = QRCodeSVG(text);
    ASSERT_FALSE(svg.has_value());
    EXPECT_EQ(svg.error().kind, ErrorKind::kMalformed);
  }
}

}  // namespace
}  // namespace corvane::qr
