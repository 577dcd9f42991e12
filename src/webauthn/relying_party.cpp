// Settings validation and the two begin operations: fresh challenges and the options
// documents the browser's navigator.credentials calls take.
#include "webauthn/relying_party.h"

#include <array>

#include "crypto/base64.h"
#include "webauthn/uri.h"

namespace corvane::webauthn {
namespace {

using crypto::Base64Alphabet;
using crypto::Base64Padding;

// Unpadded, so 32 challenge bytes become 43 characters with no "=" at the end. Challenges, user
// handles and credential ids all pass through here and so share one encoding.
std::string Base64Url(std::span<const std::uint8_t> bytes) {
  return crypto::EncodeBase64(bytes, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
}

std::unexpected<Error> Invalid(const std::string& reason) {
  return Fail("error occurred validating the configuration: " + reason, ErrorKind::kMalformed);
}

// The COSE algorithms offered in "pubKeyCredParams", most preferred first.
constexpr std::array<std::int64_t, 10> kOfferedAlgorithms = {-7,   -35, -36, -257, -258,
                                                             -259, -37, -38, -39,  -8};

// An empty value leaves the member out altogether instead of sending an empty string. Members are
// appended, so the document's order is the order of the calls.
void AddIfSet(json::Record& record, const char* name, const std::string& value) {
  if (!value.empty()) record.members.emplace_back(name, value);
}

}  // namespace

Result<RelyingParty> RelyingParty::New(RelyingPartySettings settings, Clock clock,
                                       crypto::RandomSource random) {
  if (settings.display_name.empty()) {
    return Invalid("the field 'RPDisplayName' must be configured but it is empty");
  }
  if (settings.id.empty()) return Invalid("the field 'RPID' must be configured but it is empty");
  // Only the grammar is checked. "example.org" passes as a relative reference whose path is that
  // name, while "exa mple.org" fails on the space and the parser's text is appended to the error.
  if (auto uri = ParseUriReference(settings.id); !uri) {
    return Invalid("field 'RPID' is not a valid URI: " + uri.error().text());
  }
  if (settings.origins.empty())
    return Invalid("must provide at least one value to the 'RPOrigins' field");
  return RelyingParty(std::move(settings), std::move(clock), std::move(random));
}

// A failed draw is returned as an error, so no ceremony can start with the zero-filled buffer as
// its challenge.
Result<std::string> RelyingParty::NewChallenge() const {
  std::array<std::uint8_t, kChallengeBytes> bytes{};
  if (auto drawn = random_(bytes); !drawn) return std::unexpected(drawn.error());
  return Base64Url(bytes);
}

std::chrono::system_clock::time_point RelyingParty::CeremonyExpiry() const {
  return clock_() + std::chrono::milliseconds(kCeremonyTimeoutMs);
}

// The state must belong to the user now finishing. A state from BeginDiscoverableLogin holds an
// empty user_id, so it fails here for a user with a non-empty ID until that field is filled in.
Status RelyingParty::CheckState(const User& user, const CeremonyState& state) const {
  if (user.WebAuthnID() != state.user_id) {
    return Fail("ID mismatch for User and Session", ErrorKind::kMismatch);
  }
  // The comparison is strict: a state begun at 12:00:00 still passes at exactly 12:05:00 and fails
  // after that. A state with no expiry set does not time out.
  if (state.expiry && clock_() > *state.expiry)
    return Fail("Session has Expired", ErrorKind::kMismatch);
  return {};
}

Result<CeremonyStart> RelyingParty::BeginRegistration(const User& user) const {
  auto challenge = NewChallenge();
  if (!challenge) return std::unexpected(challenge.error());

  json::Record rp;
  rp.members.emplace_back("name", settings_.display_name);
  rp.members.emplace_back("id", settings_.id);

  // Read once, so the id sent to the browser and the one kept in the state are the same bytes.
  const auto user_id = user.WebAuthnID();
  json::Record user_entity;
  user_entity.members.emplace_back("name", user.WebAuthnName());
  AddIfSet(user_entity, "icon", user.WebAuthnIcon());
  user_entity.members.emplace_back("displayName", user.WebAuthnDisplayName());
  user_entity.members.emplace_back("id", Base64Url(user_id));

  json::Array params;
  // The three key families between them accept each of these: Ec2Key takes -7, -35 and -36, OkpKey
  // takes -8, and RsaKey the rest. RsaKey also accepts -65535 (SHA-1), which is not offered.
  for (auto alg : kOfferedAlgorithms) {
    params.emplace_back(json::Record{{{"type", "public-key"}, {"alg", alg}}});
  }

  // No "authenticatorAttachment": any authenticator will do. "requireResidentKey" is the
  // older spelling, true exactly when "residentKey" is "required".
  json::Record selection;
  // With "preferred" this is false and "residentKey" follows; with an empty setting it is false
  // and "residentKey" is absent.
  selection.members.emplace_back("requireResidentKey", settings_.resident_key == "required");
  AddIfSet(selection, "residentKey", settings_.resident_key);
  selection.members.emplace_back("userVerification", kUserVerification);

  json::Record options;
  options.members.emplace_back("rp", std::move(rp));
  // gcc 12 at -O3 sees the vector's growth path as writing past a zero-length array
  // (-Warray-bounds); the vector is a plain std::vector and the write is in bounds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  options.members.emplace_back("user", std::move(user_entity));
#pragma GCC diagnostic pop
  // Copied, not moved, because the state takes the same string further down.
  options.members.emplace_back("challenge", *challenge);
  options.members.emplace_back("pubKeyCredParams", std::move(params));
  options.members.emplace_back("timeout", kCeremonyTimeoutMs);
  options.members.emplace_back("authenticatorSelection", std::move(selection));
  // A user who already holds credentials (adding another) must not create a second one on an
  // authenticator that has one for this site already.
  json::Array excluded;
  for (const auto& credential : user.WebAuthnCredentials()) {
    excluded.emplace_back(json::Record{{{"type", "public-key"}, {"id", Base64Url(credential.id)}}});
  }
  // For a first credential the member is absent, not an empty array.
  if (!excluded.empty()) options.members.emplace_back("excludeCredentials", std::move(excluded));
  // No "attestation" preference: the browser's default, "none", is what this service wants.

  CeremonyStart start;
  start.options = json::Record{{{"publicKey", std::move(options)}}};
  start.state.challenge = std::move(*challenge);
  start.state.user_id = user_id;
  start.state.user_verification = kUserVerification;
  start.state.expiry = CeremonyExpiry();
  return start;
}

// One loop fills both the browser's allow-list and the state's allowed ids, so the two name the
// same credentials in the same order.
Result<CeremonyStart> RelyingParty::BeginLogin(const User& user,
                                               std::string_view user_verification) const {
  const auto credentials = user.WebAuthnCredentials();
  // Without this stop, an empty allow-list would go out, which is the form BeginDiscoverableLogin
  // uses to accept any discoverable credential.
  if (credentials.empty()) return Fail("Found no credentials for user", ErrorKind::kNotFound);

  CeremonyStart start;
  json::Array allowed;
  for (const auto& credential : credentials) {
    json::Record descriptor{{{"type", "public-key"}, {"id", Base64Url(credential.id)}}};
    if (!credential.transports.empty()) {
      json::Array transports(credential.transports.begin(), credential.transports.end());
      descriptor.members.emplace_back("transports", std::move(transports));
    }
    allowed.emplace_back(std::move(descriptor));
    // The state keeps the raw id bytes, while the descriptor above carries them as base64url text.
    start.state.allowed_credential_ids.push_back(credential.id);
  }

  auto begun = StartRequest(std::move(allowed), std::move(start), user_verification);
  // Set here because StartRequest also serves sign-ins that have no user; on an error there is no
  // state to fill.
  if (begun) begun->state.user_id = user.WebAuthnID();
  return begun;
}

Result<CeremonyStart> RelyingParty::BeginDiscoverableLogin() const {
  return StartRequest(json::Array{}, CeremonyStart{});
}

// Sets the options and the state's challenge, user verification and expiry, and leaves its allowed
// ids and user_id as they arrived.
Result<CeremonyStart> RelyingParty::StartRequest(json::Array allowed, CeremonyStart start,
                                                 std::string_view user_verification) const {
  auto challenge = NewChallenge();
  if (!challenge) return std::unexpected(challenge.error());

  json::Record options;
  options.members.emplace_back("challenge", *challenge);
  // The same gcc 12 -O3 false -Warray-bounds as in BeginRegistration's options.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  options.members.emplace_back("timeout", kCeremonyTimeoutMs);
#pragma GCC diagnostic pop
  options.members.emplace_back("rpId", settings_.id);
  // Sent even when empty, unlike "excludeCredentials" in a registration.
  options.members.emplace_back("allowCredentials", std::move(allowed));
  options.members.emplace_back("userVerification", std::string(user_verification));

  start.options = json::Record{{{"publicKey", std::move(options)}}};
  start.state.challenge = std::move(*challenge);
  // Must be the value sent in the options, so that the finish demands what the browser was asked
  // for.
  start.state.user_verification = user_verification;
  start.state.expiry = CeremonyExpiry();
  return start;
}

}  // namespace corvane::webauthn
