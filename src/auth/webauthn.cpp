// Forwarding with conversions between the stored and the library's forms.
#include "auth/webauthn.h"

namespace corvane::auth {

// AssertionEmail turns these bytes back into the address, so the two must change together. "a@b"
// gives 0x61 0x40 0x62, with no terminator or length.
std::vector<std::uint8_t> WebAuthnUser::WebAuthnID() const {
  return {user_.Email.begin(), user_.Email.end()};
}

// Builds fresh records at each call: changing one does not reach the stored credentials.
std::vector<webauthn::CredentialRecord> WebAuthnUser::WebAuthnCredentials() const {
  std::vector<webauthn::CredentialRecord> records;
  records.reserve(credentials_.size());
  for (const auto& credential : credentials_) records.push_back(ToCredentialRecord(credential));
  return records;
}

webauthn::CredentialRecord ToCredentialRecord(const database::Credential& credential) {
  webauthn::CredentialRecord record;
  record.id = credential.ID;
  record.public_key = credential.PublicKey;
  record.attestation_type = credential.AttestationType;
  record.aaguid = credential.AAGUID;
  record.sign_count = credential.SignCount;
  record.clone_warning = credential.CloneWarning;
  return record;
}

// The inverse of ToCredentialRecord, except that the owner comes from the caller. A field added to
// one function has to be added to the other, or it is lost on the way to the store and back.
database::Credential ToCredential(std::int64_t user_id, const webauthn::CredentialRecord& record) {
  database::Credential credential;
  credential.ID = record.id;
  credential.UserID = user_id;
  credential.PublicKey = record.public_key;
  credential.AttestationType = record.attestation_type;
  credential.AAGUID = record.aaguid;
  credential.SignCount = record.sign_count;
  credential.CloneWarning = record.clone_warning;
  return credential;
}

Result<WebAuthn> NewWebAuthn(const config::Config& config, Clock clock,
                             crypto::RandomSource random) {
  // The settings are copied out of `config`, so moving them on below leaves the configuration
  // intact.
  webauthn::RelyingPartySettings settings;
  settings.display_name = config.WebAuthn.RPDisplayName;
  settings.id = config.WebAuthn.RPID;
  settings.origins = config.WebAuthn.RPOrigins;
  settings.resident_key = config.WebAuthn.ResidentKey;
  auto web = webauthn::RelyingParty::New(std::move(settings), std::move(clock), std::move(random));
  if (!web) return std::unexpected(web.error());
  // The constructor is private and this function its friend, so a WebAuthn is only built around a
  // relying party that New accepted.
  return WebAuthn(std::move(*web));
}

Result<webauthn::CeremonyStart> WebAuthn::BeginRegistration(const WebAuthnUser& user) const {
  return web_.BeginRegistration(user);
}

// This class keeps nothing between the two halves of a ceremony: the caller carries `state` over
// from the matching begin call and passes the same user. Of the request, only the body is read.
Result<webauthn::CredentialRecord> WebAuthn::FinishRegistration(
    const WebAuthnUser& user, const webauthn::CeremonyState& state,
    const http::Request& request) const {
  return web_.FinishRegistration(user, state, request.body);
}

Result<webauthn::CeremonyStart> WebAuthn::BeginLogin(const WebAuthnUser& user,
                                                     std::string_view user_verification) const {
  return web_.BeginLogin(user, user_verification);
}

Result<webauthn::CeremonyStart> WebAuthn::BeginDiscoverableLogin() const {
  return web_.BeginDiscoverableLogin();
}

// Reads the handle without verifying the assertion, so the address only tells the caller whose
// credentials to load. Nobody is signed in until FinishLogin has accepted the same request for
// that user.
Result<std::string> WebAuthn::AssertionEmail(const http::Request& request) const {
  auto handle = webauthn::AssertionUserHandle(request.body);
  if (!handle) return std::unexpected(handle.error());
  return std::string(handle->begin(), handle->end());
}

Result<webauthn::CredentialRecord> WebAuthn::FinishLogin(const WebAuthnUser& user,
                                                         const webauthn::CeremonyState& state,
                                                         const http::Request& request) const {
  return web_.FinishLogin(user, state, request.body);
}

}  // namespace corvane::auth
