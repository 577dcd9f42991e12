// The checks both ceremonies make on the client data and the authenticator data.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/ceremony_state.h"
#include "webauthn/client_data.h"

namespace corvane::webauthn {

// Type ("webauthn.create" / "webauthn.get"), challenge (constant time, whole text), origin,
// and token binding status, in that order.
Status VerifyClientData(const CollectedClientData& client_data, std::string_view expected_type,
                        std::string_view expected_challenge, std::span<const std::string> origins);

// RP ID hash, user present, and user verified when the state requires it.
Status VerifyAuthenticatorFlags(const AuthenticatorData& auth_data, std::string_view rp_id,
                                const CeremonyState& state);

}  // namespace corvane::webauthn
