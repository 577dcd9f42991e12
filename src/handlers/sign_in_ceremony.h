// What the auth cookie keeps of the passkey ceremony a sign-in ends, for the provider's codes:
// its second, the passkey's flags and a new sign-in session id.
#pragma once

#include <optional>

#include "common/clock.h"
#include "sessions/cookie_contents.h"
#include "webauthn/credential_record.h"

namespace corvane::handlers {

// Nothing when the random source fails: the sign-in is then not saved.
std::optional<sessions::AuthSession::Ceremony> NewSignInCeremony(
    const Clock& clock, const webauthn::CredentialFlags& flags);

}  // namespace corvane::handlers
