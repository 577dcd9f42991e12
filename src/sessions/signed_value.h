// The signed envelope of a cookie value:
//   base64url( timestamp "|" base64url(payload) "|" HMAC-SHA-256(name "|" timestamp "|"
//   base64url(payload)) )
// with "=" padding on both base64 layers. The cookie name is covered by the MAC but not stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "crypto/hmac.h"

namespace corvane::sessions {

class SignedValueCodec {
 public:
  static constexpr std::int64_t kMaxAgeSeconds = 2'592'000;  // 30 days
  static constexpr std::size_t kMaxLength = 4096;

  SignedValueCodec(std::string_view key, Clock clock)
      : key_(crypto::AsBytes(key)), clock_(std::move(clock)) {}

  // Signed now, or at `signed_at` (Unix seconds) for a value re-written with the time it
  // was first signed, so that a change to it extends neither its age nor a revoked sign-in.
  Result<std::string> Encode(std::string_view name, std::string_view payload,
                             std::optional<std::int64_t> signed_at = std::nullopt) const;

  // A value that passed every check: its payload and the Unix second it was signed at.
  struct Opened {
    std::string payload;
    std::int64_t signed_at = 0;
  };
  // Checks, in order: length, outer base64, three parts, MAC, timestamp syntax, age,
  // inner base64. The first failure decides the error. `max_age_seconds` tightens the age
  // limit for a cookie whose own lifetime is shorter; it never loosens it.
  Result<std::string> Decode(std::string_view name, std::string_view value,
                             std::int64_t max_age_seconds = kMaxAgeSeconds) const;
  // Decode that also keeps the signing time, which revocations are compared with.
  Result<Opened> Open(std::string_view name, std::string_view value,
                      std::int64_t max_age_seconds = kMaxAgeSeconds) const;

 private:
  std::int64_t Now() const;
  Result<crypto::Sha256Digest> Mac(std::string_view name, std::string_view timestamp,
                                   std::string_view inner) const;

  crypto::HmacSha256Key key_;
  Clock clock_;
};

}  // namespace corvane::sessions
