// Helpers shared by the relying-party tests: hex and base64url literals, and the fixture
// vectors under tests/fixtures/webauthn.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64.h"

namespace corvane::webauthn::test_support {

// Turns hex, base64url and plain text into byte vectors, and loads JSON vectors from the fixture
// directory. Hex pairs digits of either case, so "1a 2B" gives the bytes 0x1a and 0x2b. Bad input
// is recorded as a test failure while the helper still returns a value, so callers carry on with
// what was decoded.
inline std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair; -1 means none is pending, as 0 is a valid digit.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      // The pending digit survives the skip, so "1 a" still makes one byte.
      continue;  // blanks group the bytes for readability
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // For "abc" this reports a failure and the result keeps just 0xab.
  EXPECT_LT(high, 0) << "odd number of hex digits in " << hex;
  return out;
}

inline std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    // High nibble first: 0xa5 gives 'a' from 10, then '5' from 5.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// A failed decode is reported and yields an empty vector instead of dereferencing a missing value.
inline std::vector<std::uint8_t> Base64Url(std::string_view text) {
  auto decoded =
      crypto::DecodeBase64(text, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded ? *decoded : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> Concat(std::span<const std::uint8_t> a,
                                        std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline std::filesystem::path VectorDir() {
  return std::filesystem::path(CORVANE_FIXTURES_DIR) / "webauthn";
}

inline nlohmann::json LoadVector(const std::string& file) {
  std::ifstream in(VectorDir() / file, std::ios::binary);
  EXPECT_TRUE(in.good()) << file;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With exceptions off, bad JSON or an unopened file yields a discarded value, which callers can
  // test with is_discarded().
  return nlohmann::json::parse(text, nullptr, false);
}

// Every vector file name, sorted.
inline std::vector<std::string> VectorFiles() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(VectorDir())) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified; sorting keeps runs comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace corvane::webauthn::test_support
