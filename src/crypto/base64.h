// Base64 in the standard and URL-safe alphabets of RFC 4648, with or without padding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::crypto {

enum class Base64Alphabet { kStandard, kUrl };
enum class Base64Padding { kPadded, kUnpadded };

void AppendBase64(std::string& out, std::span<const std::uint8_t> data, Base64Alphabet alphabet,
                  Base64Padding padding);
std::string EncodeBase64(std::span<const std::uint8_t> data, Base64Alphabet alphabet,
                         Base64Padding padding);
inline std::string EncodeBase64(std::string_view data, Base64Alphabet alphabet,
                                Base64Padding padding) {
  return EncodeBase64({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, alphabet,
                      padding);
}

// Strict: only the alphabet's characters; padding exactly as `padding` demands; the unused
// low bits of the last character must be zero (so every text has one decoding).
// The error text names the offset of the first bad byte: "illegal base64 data at input byte N".
Result<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, Base64Alphabet alphabet,
                                               Base64Padding padding);

}  // namespace corvane::crypto
