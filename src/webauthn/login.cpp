// Finishing a login: W3C WebAuthn "Verifying an Authentication Assertion", then the
// signature counter rule.
#include <algorithm>

#include "crypto/digest.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/ceremony_checks.h"
#include "webauthn/client_data.h"
#include "webauthn/cose_key.h"
#include "webauthn/relying_party.h"
#include "webauthn/response_json.h"

namespace corvane::webauthn {
namespace {

// Verifies a login response and returns the matched credential with its counter and flags brought
// up to date. FinishLogin checks the ceremony state, parses the response, ties the credential to
// the user, checks client data and authenticator flags, and verifies the signature last; the
// counter rule runs only after that. For a login begun without a user, AssertionUserHandle reads
// the user handle first, so that the user can be looked up before FinishLogin gets the same body.
// Nothing is stored here: the updated record is a copy for the caller to keep.
bool Contains(const std::vector<std::vector<std::uint8_t>>& ids,
              const std::vector<std::uint8_t>& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A counter that does not move forward (unless both are zero: authenticators without a
// counter) hints at a cloned authenticator. The login still succeeds; the count stays.
void ApplyCounterRule(CredentialRecord& record, std::uint32_t asserted) {
  // With a stored count of 5, an asserted 6 is stored, while 5, 4 or 0 keeps the 5 and sets the
  // warning. Neither branch clears a warning that is already set.
  if (asserted > record.sign_count || (asserted == 0 && record.sign_count == 0)) {
    record.sign_count = asserted;
  } else {
    record.clone_warning = true;
  }
}

}  // namespace

// Only parses the body. The handle is a claim for looking up the user, and no signature has been
// checked until FinishLogin succeeds.
Result<std::vector<std::uint8_t>> AssertionUserHandle(std::string_view body) {
  auto response = ParseAssertionResponseJSON(body);
  if (!response) return std::unexpected(response.error());
  if (response->user_handle.empty()) {
    return Fail("Assertion without a user handle for a login begun without a user",
                ErrorKind::kMismatch);
  }
  return std::move(response->user_handle);
}

Result<CredentialRecord> RelyingParty::FinishLogin(const User& user, const CeremonyState& state,
                                                   std::string_view body) const {
  if (auto checked = CheckState(user, state); !checked) return std::unexpected(checked.error());

  auto response = ParseAssertionResponseJSON(body);
  if (!response) return std::unexpected(response.error());
  auto client_data = CollectedClientData::Parse(response->client_data_json);
  if (!client_data) return std::unexpected(client_data.error());
  auto auth_data = AuthenticatorData::Parse(response->authenticator_data);
  if (!auth_data) return Fail("Error unmarshalling auth data", ErrorKind::kMalformed);

  const auto credentials = user.WebAuthnCredentials();
  // The list is empty after BeginDiscoverableLogin. The lookup in the user's credentials further
  // down is then what ties the returned id to this user.
  if (!state.allowed_credential_ids.empty()) {
    // Every id offered at the start must still belong to the user, not just the one used: if one
    // of two credentials is removed in between, the login fails even when the other one signed.
    for (const auto& allowed : state.allowed_credential_ids) {
      const bool owned = std::any_of(credentials.begin(), credentials.end(),
                                     [&](const CredentialRecord& c) { return c.id == allowed; });
      if (!owned)
        return Fail("User does not own all credentials of the allowed list", ErrorKind::kMismatch);
    }
    if (!Contains(state.allowed_credential_ids, response->raw_id)) {
      return Fail("User does not own the credential returned", ErrorKind::kMismatch);
    }
  }
  // A missing handle is accepted; one that is present must equal the user's id byte for byte.
  if (!response->user_handle.empty() && response->user_handle != user.WebAuthnID()) {
    return Fail("userHandle and User ID do not match", ErrorKind::kMismatch);
  }
  auto match = std::find_if(credentials.begin(), credentials.end(),
                            [&](const CredentialRecord& c) { return c.id == response->raw_id; });
  if (match == credentials.end()) {
    return Fail("Unable to find the credential for the returned credential ID",
                ErrorKind::kNotFound);
  }

  if (auto st = VerifyClientData(*client_data, "webauthn.get", state.challenge, settings_.origins);
      !st) {
    return std::unexpected(st.error());
  }
  if (auto st = VerifyAuthenticatorFlags(*auth_data, settings_.id, state); !st) {
    return std::unexpected(st.error());
  }

  auto key = CoseKey::Parse(match->public_key);
  if (!key) {
    return Fail("Error parsing the assertion public key: " + key.error().text(), key.error().kind);
  }
  auto client_data_hash = crypto::Sha256(client_data->raw);
  if (!client_data_hash) return std::unexpected(client_data_hash.error());
  // The signature covers the authenticator data followed by the SHA-256 of the client data, in
  // that order. Both come from the raw bytes, as encoding the parsed values again could change
  // them. Authenticator data of 37 bytes gives 37 + 32 = 69 signed bytes.
  std::vector<std::uint8_t> signed_data = auth_data->raw;
  signed_data.insert(signed_data.end(), client_data_hash->begin(), client_data_hash->end());
  if (auto verified = key->Verify(signed_data, response->signature); !verified) {
    // Every verification failure leaves as kBadSignature, whatever its own kind. A plain mismatch
    // shows "<nil>" as its detail, any other failure its own text.
    const bool plain_mismatch = verified.error().kind == ErrorKind::kBadSignature;
    return Fail("Error validating the assertion signature: " +
                    (plain_mismatch ? std::string("<nil>") : verified.error().text()),
                ErrorKind::kBadSignature);
  }

  // Works on a copy, so the new count matters to the next login only once the caller has stored
  // the returned record.
  CredentialRecord record = *match;
  ApplyCounterRule(record, auth_data->sign_count);
  record.flags = {auth_data->user_present(), auth_data->user_verified(),
                  auth_data->backup_eligible(), auth_data->backup_state()};
  return record;
}

}  // namespace corvane::webauthn
