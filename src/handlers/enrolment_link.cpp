// Drawing, hashing and storing sign-in link tokens.
#include "handlers/enrolment_link.h"

#include <array>

#include "crypto/base64.h"

namespace corvane::handlers {
namespace {

// Drawing and checking share this length: EnrolmentTokenHash refuses any other, so changing it
// turns away links already handed out.
constexpr std::size_t kTokenBytes = 32;

}  // namespace

std::string EnrolmentLinkPrefix(const config::Config& config) {
  // An origin ending in "//" loses both slashes, so the path's own is not doubled; with no origin
  // configured the prefix is the bare "/enrol#".
  std::string origin =
      config.WebAuthn.RPOrigins.empty() ? std::string() : config.WebAuthn.RPOrigins.front();
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/enrol#";
}

Result<EnrolmentLink> IssueEnrolmentLink(const database::DB& db, const config::Config& config,
                                         std::int64_t user_id,
                                         std::chrono::system_clock::time_point now,
                                         const crypto::RandomSource& random) {
  std::array<std::uint8_t, kTokenBytes> token{};
  if (auto drawn = random(token); !drawn) return std::unexpected(std::move(drawn.error()));
  auto hash = crypto::Sha256(token);
  if (!hash) return std::unexpected(std::move(hash.error()));
  // Rounded down to whole seconds first, so the expiry in the store and the one returned are the
  // same instant.
  const auto expires_at = std::chrono::floor<std::chrono::seconds>(now) + config.Auth.EnrolmentTTL;
  // Stored before the link is built: on failure the caller gets the error and no link that the
  // store does not know.
  if (auto stored = db.SetEnrolmentToken(user_id, *hash, expires_at.time_since_epoch().count());
      !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  return EnrolmentLink{
      EnrolmentLinkPrefix(config) + crypto::EncodeBase64(token, crypto::Base64Alphabet::kUrl,
                                                         crypto::Base64Padding::kUnpadded),
      expires_at};
}

Result<crypto::Sha256Digest> EnrolmentTokenHash(std::string_view token) {
  // The hash covers the decoded bytes, as in IssueEnrolmentLink; hashing the text instead would
  // never match a stored one.
  auto bytes =
      crypto::DecodeBase64(token, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
  if (!bytes || bytes->size() != kTokenBytes) {
    return Fail("not a sign-in link token", ErrorKind::kMalformed);
  }
  return crypto::Sha256(*bytes);
}

}  // namespace corvane::handlers
