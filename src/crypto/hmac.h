// HMAC-SHA-256 and constant-time comparison.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.h"

namespace corvane::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The key is used as given (no derivation); any length, the empty key included.
Result<Sha256Digest> HmacSha256(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> data);

// A key set up once for many MACs: the padded key blocks are hashed at construction, so each
// MAC costs only hashing the message and nothing is allocated. Safe to use from several
// threads at once.
class HmacSha256Key {
 public:
  explicit HmacSha256Key(std::span<const std::uint8_t> key);

  // The MAC of the concatenation of the pieces, without joining them first.
  Result<Sha256Digest> Sign(std::initializer_list<std::span<const std::uint8_t>> pieces) const;

 private:
  struct State;
  // Never changed after construction (each MAC works on copies), so copies share it.
  std::shared_ptr<const State> state_;
};

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Equal length and equal bytes, in time independent of where they differ.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace corvane::crypto
