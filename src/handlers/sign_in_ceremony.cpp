// 128 bits of the hash name a sign-in, as an unguessable session id needs.
#include "handlers/sign_in_ceremony.h"

#include <span>

#include "crypto/base64.h"
#include "crypto/hmac.h"

namespace corvane::handlers {

sessions::AuthSession::Ceremony SignInCeremony(const webauthn::CredentialFlags& flags,
                                               bool provider_on) {
  // With the provider off the flag stays false, even for a backup-eligible passkey.
  return {.backup_eligible = provider_on && flags.backup_eligible};
}

std::string SignInSessionId(std::string_view secret, std::int64_t user_id, std::int64_t signed_at) {
  // The line feeds keep the numbers apart: without them user 1 at second 23 and user 12 at second
  // 3 would hash the same text.
  std::string text = "sid\n";
  text += std::to_string(user_id);
  text += '\n';
  text += std::to_string(signed_at);
  const auto mac =
      crypto::HmacSha256({reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()},
                         {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!mac) return {};
  // The first 16 of the hash's 32 bytes, which make 22 characters without padding.
  return crypto::EncodeBase64(std::span<const std::uint8_t>(mac->data(), 16),
                              crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
}

}  // namespace corvane::handlers
