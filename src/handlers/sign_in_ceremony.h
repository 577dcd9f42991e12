// What the provider's codes say of the sign-in behind them: the passkey's kind, kept in the auth
// cookie while the provider is on, and the sign-in session's id, derived rather than kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sessions/cookie_contents.h"
#include "webauthn/credential_record.h"

namespace corvane::handlers {

// What a sign-in writes of its passkey: nothing unless the provider is on.
sessions::AuthSession::Ceremony SignInCeremony(const webauthn::CredentialFlags& flags,
                                               bool provider_on);

// The id the provider's codes and tokens give this browser's sign-in (`sid`): a keyed hash of
// the user and the cookie's signing second under the session secret, so it is the same for
// every request of one sign-in, new at the next, and unguessable without the key. Empty only
// when hashing fails.
std::string SignInSessionId(std::string_view secret, std::int64_t user_id, std::int64_t signed_at);

}  // namespace corvane::handlers
