// Sign-in links: a one-time token for one user, of which the store keeps only the SHA-256.
// The token travels in the link's fragment, which browsers send to no server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "crypto/digest.h"
#include "crypto/random.h"
#include "database/db.h"

namespace corvane::handlers {

struct EnrolmentLink {
  std::string url;  // the first rp_origins entry, "/enrol#", the token
  std::chrono::sys_seconds expires_at;
};

// The link's text before the token; a QR code is only drawn for texts that start with it.
std::string EnrolmentLinkPrefix(const config::Config& config);

// Draws a 32-byte token, stores its hash for `user_id` (replacing the user's last link) valid
// for auth.enrolment_ttl from `now`, and returns the link.
Result<EnrolmentLink> IssueEnrolmentLink(
    const database::DB& db, const config::Config& config, std::int64_t user_id,
    std::chrono::system_clock::time_point now,
    const crypto::RandomSource& random = crypto::SecureRandomBytes);

// The store's key for a token as the browser sends it: the SHA-256 of its 32 bytes. Text that
// is not 32 bytes in unpadded base64url fails (kMalformed): no link ever carried it.
Result<crypto::Sha256Digest> EnrolmentTokenHash(std::string_view token);

}  // namespace corvane::handlers
