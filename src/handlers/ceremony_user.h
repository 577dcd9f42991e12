// The store's side of the ceremonies: the user with their credentials as the relying party
// is given them, the user a finish step works on (read back from the id its begin step kept
// in the ceremony cookie, with the state that begin step made), and the spent challenge.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/webauthn.h"
#include "database/db.h"
#include "handlers/respond.h"
#include "webauthn/ceremony_state.h"

namespace corvane::handlers {

// The account with `email` and its credentials; the store's error as it gave it.
Result<auth::WebAuthnUser> GetUserByEmail(const database::DB& db, std::string_view email);

struct CeremonyUser {
  database::User stored;
  auth::WebAuthnUser user;  // with the stored credentials
  webauthn::CeremonyState state;
};

// A sign-in whose assertion has verified spends the challenge before it signs anyone in, so
// the same ceremony cookie and assertion sign in once, on whichever replica they reach, also
// after a sign-out everywhere. (A finish that writes a passkey needs none: its unique key
// already refuses the second write.) Nothing when this finish may go on; `replayed` when the
// challenge was spent before; `failed` (and a log line) when the store cannot say. The
// passkey's sign count and last use are written in the same transaction: one commit.
struct PasskeyUse {
  const std::vector<std::uint8_t>& credential_id;
  std::uint32_t sign_count;
};
std::optional<Answer> SpendChallenge(const database::DB& db, const webauthn::CeremonyState& state,
                                     const PasskeyUse& use, const Answer& replayed,
                                     const Answer& failed);

// 404 "User not found" when the user or their credentials cannot be read.
std::expected<CeremonyUser, Answer> ResumeCeremony(const database::DB& db, std::int64_t user_id,
                                                   const std::string& challenge,
                                                   std::chrono::system_clock::time_point expiry);

}  // namespace corvane::handlers
