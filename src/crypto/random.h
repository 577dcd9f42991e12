// The operating system's cryptographically secure random source, behind an injectable type.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "common/error.h"

namespace corvane::crypto {

// Fills the span with random bytes or fails; never returns weak randomness.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// OpenSSL's RAND_bytes (seeded from the kernel).
Status SecureRandomBytes(std::span<std::uint8_t> out);

}  // namespace corvane::crypto
