// Every failure here has one fixed text; which of several reasons applied goes unsaid to the
// browser and the log alike, as the ceremony tables want.
#include "webauthn/ceremony_checks.h"

#include "crypto/digest.h"
#include "crypto/hmac.h"
#include "webauthn/origin.h"

namespace corvane::webauthn {

// Two independent gates over already parsed ceremony input, each returning an empty Status on
// success. VerifyClientData stops at the first failing check, so a wrong type hides a wrong
// challenge, while VerifyAuthenticatorFlags folds its conditions into a single error. Neither
// keeps state, and the state's expiry and credential list are not consulted here.
Status VerifyClientData(const CollectedClientData& client_data, std::string_view expected_type,
                        std::string_view expected_challenge, std::span<const std::string> origins) {
  if (client_data.type != expected_type) {
    return Fail("Error validating ceremony type", ErrorKind::kMismatch);
  }
  if (!crypto::ConstantTimeEqual(crypto::AsBytes(client_data.challenge),
                                 crypto::AsBytes(expected_challenge))) {
    return Fail("Error validating challenge", ErrorKind::kMismatch);
  }
  // The error from VerifyOrigin goes back unchanged.
  if (auto origin = VerifyOrigin(client_data.origin, origins); !origin) return origin;
  // Absent token binding passes; once present it needs a status, matched case-sensitively.
  if (client_data.token_binding) {
    const auto& status = client_data.token_binding->status;
    if (!status) {
      return Fail("Error decoding clientData, token binding present without status",
                  ErrorKind::kMalformed);
    }
    if (*status != "present" && *status != "supported" && *status != "not-supported") {
      return Fail("Error decoding clientData, token binding present with invalid status",
                  ErrorKind::kMalformed);
    }
  }
  return {};
}

Status VerifyAuthenticatorFlags(const AuthenticatorData& auth_data, std::string_view rp_id,
                                const CeremonyState& state) {
  auto rp_id_hash = crypto::Sha256(crypto::AsBytes(rp_id));
  // A failed digest short-circuits before the dereference and so ends as the same mismatch error.
  const bool hash_ok = rp_id_hash && crypto::ConstantTimeEqual(*rp_id_hash, auth_data.rp_id_hash);
  // Only the exact text "required" demands the flag; "preferred" or an empty string passes without
  // it.
  const bool uv_ok = state.user_verification != "required" || auth_data.user_verified();
  if (!hash_ok || !auth_data.user_present() || !uv_ok) {
    return Fail("Error validating the authenticator response", ErrorKind::kMismatch);
  }
  return {};
}

}  // namespace corvane::webauthn
