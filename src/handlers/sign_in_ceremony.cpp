// A sign-in session id carries 128 random bits, as OpenID sessions ask of an unguessable id.
#include "handlers/sign_in_ceremony.h"

#include <array>
#include <cstdint>
#include <span>

#include "crypto/base64.h"
#include "crypto/random.h"
#include "handlers/revocations.h"

namespace corvane::handlers {

std::optional<sessions::AuthSession::Ceremony> NewSignInCeremony(
    const Clock& clock, const webauthn::CredentialFlags& flags) {
  std::array<std::uint8_t, 16> id{};
  if (!crypto::SecureRandomBytes(id)) return std::nullopt;
  return sessions::AuthSession::Ceremony{
      .at = NowSeconds(clock),
      .user_verified = flags.user_verified,
      .backup_eligible = flags.backup_eligible,
      .session_id =
          crypto::EncodeBase64(std::span<const std::uint8_t>(id), crypto::Base64Alphabet::kUrl,
                               crypto::Base64Padding::kUnpadded)};
}

}  // namespace corvane::handlers
