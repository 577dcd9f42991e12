// HMAC-SHA-256 and constant-time comparison.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"

namespace corvane::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The key is used as given (no derivation); any length, the empty key included.
Result<Sha256Digest> HmacSha256(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> data);

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Equal length and equal bytes, in time independent of where they differ.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace corvane::crypto
