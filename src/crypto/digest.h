// SHA-1 and SHA-2 digests of a byte string, through OpenSSL's one-shot EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/error.h"

namespace corvane::crypto {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;  // same type as in crypto/hmac.h
using Sha384Digest = std::array<std::uint8_t, 48>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// Fail (kInternal) only when OpenSSL itself fails, e.g. out of memory.
Result<Sha1Digest> Sha1(std::span<const std::uint8_t> data);
Result<Sha256Digest> Sha256(std::span<const std::uint8_t> data);
Result<Sha384Digest> Sha384(std::span<const std::uint8_t> data);
Result<Sha512Digest> Sha512(std::span<const std::uint8_t> data);

}  // namespace corvane::crypto
