// Finishing a registration: the steps of W3C WebAuthn "Registering a New Credential" that a
// relying party without a trust store takes.
#include <array>

#include "crypto/digest.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/value.h"
#include "webauthn/ceremony_checks.h"
#include "webauthn/client_data.h"
#include "webauthn/relying_party.h"
#include "webauthn/response_json.h"

namespace corvane::webauthn {
namespace {

// Verifies a registration response and turns it into a credential record. FinishRegistration
// checks the ceremony state, decodes the client data and attestation object, checks the client
// data and flags against that state, and has the verifier for the stated format check the
// statement. The record is filled only after all of these pass, and it is returned, not stored.
// Failures in decoding the client data or attestation object share one fixed error, so their cause
// is not passed on.
std::unexpected<Error> ParseFailure() {
  return Fail("Error parsing attestation response", ErrorKind::kMalformed);
}

}  // namespace

Result<CredentialRecord> RelyingParty::FinishRegistration(const User& user,
                                                          const CeremonyState& state,
                                                          std::string_view body) const {
  if (auto checked = CheckState(user, state); !checked) return std::unexpected(checked.error());

  auto response = ParseAttestationResponseJSON(body);
  if (!response) return std::unexpected(response.error());

  auto client_data = CollectedClientData::Parse(response->client_data_json);
  if (!client_data) return ParseFailure();

  // attestationObject = {"fmt": text, "attStmt": map, "authData": bytes}
  auto object = cbor::Read(response->attestation_object);
  if (!object) return ParseFailure();
  auto fmt = object->GetText("fmt");
  auto statement = object->GetMap("attStmt");
  auto auth_data_bytes = object->GetBytes("authData");
  if (!fmt || !statement || !auth_data_bytes) return ParseFailure();
  auto auth_data = AuthenticatorData::Parse(*auth_data_bytes);
  // The attested credential is optional in authenticator data, and a login's normally has none.
  // Without this check the dereference that fills the record below would be undefined.
  if (!auth_data || !auth_data->attested_credential) return ParseFailure();

  // The expected type differs from the "webauthn.get" of FinishLogin, which keeps the client data
  // of the two ceremonies apart.
  if (auto st =
          VerifyClientData(*client_data, "webauthn.create", state.challenge, settings_.origins);
      !st) {
    return std::unexpected(st.error());
  }
  if (auto st = VerifyAuthenticatorFlags(*auth_data, settings_.id, state); !st) {
    return std::unexpected(st.error());
  }

  const AttestationVerifier verify = FindAttestationFormat(*fmt);
  // The lookup gives a null pointer for a format it does not know, so this test must come before
  // the call through verify.
  if (verify == nullptr) return Fail("Invalid attestation format", ErrorKind::kUnsupported);
  auto client_data_hash = crypto::Sha256(client_data->raw);
  if (!client_data_hash) return std::unexpected(client_data_hash.error());
  const AttestationInput input{*auth_data, *client_data_hash, **statement, clock_};
  if (auto verified = verify(input); !verified) return std::unexpected(verified.error());

  const auto& attested = *auth_data->attested_credential;
  CredentialRecord record;
  record.id = attested.credential_id;
  // Kept as encoded COSE bytes; FinishLogin parses them with CoseKey::Parse at each login.
  record.public_key = attested.public_key;
  record.attestation_type = std::string(*fmt);
  record.transports = std::move(response->transports);
  // The values are assigned by position and must follow the member order of CredentialFlags.
  record.flags = {auth_data->user_present(), auth_data->user_verified(),
                  auth_data->backup_eligible(), auth_data->backup_state()};
  record.aaguid.assign(attested.aaguid.begin(), attested.aaguid.end());
  // The first login's counter is compared with this value. If it is 0 and the authenticator goes
  // on sending 0, ApplyCounterRule gives no warning.
  record.sign_count = auth_data->sign_count;
  record.clone_warning = false;
  record.attachment = std::move(response->attachment);
  return record;
}

}  // namespace corvane::webauthn
