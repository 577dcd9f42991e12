// ResumeCeremony: the user handle is the stored address's bytes, as the begin step sent it.
#include "handlers/ceremony_user.h"

#include "handlers/answers.h"

namespace corvane::handlers {

// Reads the user twice, by id for the stored row and by that row's address for the credentials,
// then fills a ceremony state for the finish step to verify against.
std::expected<CeremonyUser, Answer> ResumeCeremony(const database::DB& db,
                                                   const auth::WebAuthn& webAuthn,
                                                   std::int64_t user_id,
                                                   const std::string& challenge,
                                                   std::chrono::system_clock::time_point expiry) {
  auto stored = db.GetUser(user_id);
  if (!stored) return std::unexpected(kUserNotFound);
  auto user = webAuthn.GetUserByEmail(stored->Email);
  if (!user) return std::unexpected(kUserNotFound);
  webauthn::CeremonyState state;
  state.challenge = challenge;
  // Copies the address while stored still owns it; the return below moves stored away.
  state.user_id.assign(stored->Email.begin(), stored->Email.end());
  state.expiry = expiry;
  return CeremonyUser{std::move(*stored), std::move(*user), std::move(state)};
}

}  // namespace corvane::handlers
