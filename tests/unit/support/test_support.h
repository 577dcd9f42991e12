// What every unit test may need besides the code under test: hex and base64url literals, the
// fixture files under tests/fixtures, RFC 3339 times, a temporary directory, guards for the
// working directory and the time zone, and a matcher for failed results.
// Failures throw: the test framework reports the exception as a failed test with its text.
#pragma once

#include <gmock/gmock.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/base64.h"

namespace corvane::test_support {

using Bytes = std::vector<std::uint8_t>;

// Hex digits in either case; blanks may group the bytes for readability.
inline Bytes Hex(std::string_view hex) {
  Bytes out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ') {
      continue;
    } else {
      throw std::invalid_argument("not a hex digit in " + std::string(hex));
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in " + std::string(hex));
  return out;
}

// Lower-case hex, no blanks.
inline std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// Base64url without padding, as every fixture and WebAuthn document writes binary values.
inline Bytes FromBase64Url(std::string_view text) {
  auto decoded =
      crypto::DecodeBase64(text, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
  if (!decoded) throw std::invalid_argument(decoded.error().text() + ": " + std::string(text));
  return *decoded;
}

inline std::string ToBase64Url(std::span<const std::uint8_t> bytes) {
  return crypto::EncodeBase64(bytes, crypto::Base64Alphabet::kUrl,
                              crypto::Base64Padding::kUnpadded);
}

inline Bytes ToBytes(std::string_view text) { return {text.begin(), text.end()}; }

inline Bytes Concat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `relative` is a path under tests/fixtures, e.g. "webauthn/registration-none-w3c-neg-1.json".
inline std::filesystem::path FixturePath(std::string_view relative) {
  return std::filesystem::path(CORVANE_FIXTURES_DIR) / relative;
}

inline nlohmann::json ReadFixture(std::string_view relative) {
  return nlohmann::json::parse(ReadFile(FixturePath(relative)));
}

// The names of the JSON files in one fixture folder ("webauthn", "attestation"), sorted.
inline std::vector<std::string> FixtureFiles(std::string_view folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FixturePath(folder))) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "2021-04-02T23:11:27Z": the UTC form the fixtures write their clocks in.
inline std::chrono::system_clock::time_point ParseRfc3339(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char zone = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &zone) != 7 ||
      zone != 'Z') {
    throw std::invalid_argument("not an RFC 3339 UTC time: " + text);
  }
  using namespace std::chrono;
  return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// A fresh directory under the system's temporary directory (TMPDIR, when set), named
// `stem`-XXXXXX and removed with everything in it when the owner goes out of scope.
class TempDir {
 public:
  explicit TempDir(std::string_view stem = "corvane-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& path() const { return dir_; }
  std::string File(std::string_view name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// Makes `dir` the working directory until the guard goes out of scope.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;
  // Never throws: a guard that fails to go back must not end the test run.
  ~ScopedWorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
  }

 private:
  std::filesystem::path previous_;
};

// Sets TZ for the life of the guard and restores what was there, unset included.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// A result (std::expected with an Error) that failed with a text matching `text`: a string
// for the exact text, or a matcher such as ::testing::StartsWith. A success is reported as
// such rather than read as an error.
MATCHER_P(FailsWith, text,
          "fails with an error whose text " + ::testing::DescribeMatcher<std::string>(text)) {
  if (arg.has_value()) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which failed with \"" << arg.error().text() << "\"";
  return ::testing::Matches(::testing::SafeMatcherCast<const std::string&>(text))(
      arg.error().text());
}

}  // namespace corvane::test_support
