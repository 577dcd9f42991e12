// The relying party: validated settings, and the begin and finish operations of the
// registration and authentication ceremonies (W3C WebAuthn, "Registering a New Credential"
// and "Verifying an Authentication Assertion").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "crypto/random.h"
#include "json/value.h"
#include "webauthn/ceremony_state.h"
#include "webauthn/credential_record.h"
#include "webauthn/user.h"

namespace corvane::webauthn {

// The settings the service configures. Everything else the options documents say is fixed
// below: the service never asks for attestation or an attachment.
struct RelyingPartySettings {
  std::string display_name;
  std::string id;
  std::vector<std::string> origins;
  // The creation options' "residentKey": empty leaves it out, so authenticators choose.
  std::string resident_key;
};

inline constexpr std::size_t kChallengeBytes = 32;
// Sent in both options documents and kept in the ceremony state; since it is not "required",
// a finish never demands the user-verified flag.
inline constexpr const char* kUserVerification = "preferred";
// For an assertion that must show the person was verified, not only present: sent in the
// options and kept in the state, so the finish demands the UV flag.
inline constexpr const char* kUserVerificationRequired = "required";
// Both ceremonies' time-out, in milliseconds: the browser's, and the expiry of the state a
// begin returns, so a captured ceremony cannot be finished later.
inline constexpr std::int64_t kCeremonyTimeoutMs = 300'000;

// A begin operation's answer: the options document for the browser ({"publicKey": ...})
// and the state its finish needs.
struct CeremonyStart {
  json::Value options;
  CeremonyState state;
};

// The user handle of an assertion begun without a user: the only way to learn whose it is.
// A parse failure comes back as FinishLogin's; an assertion without one is a mismatch.
Result<std::vector<std::uint8_t>> AssertionUserHandle(std::string_view body);

class RelyingParty {
 public:
  // Validates and completes the settings; the first failed check is the error, as
  // "error occurred validating the configuration: ...".
  static Result<RelyingParty> New(RelyingPartySettings settings, Clock clock = SystemNow,
                                  crypto::RandomSource random = crypto::SecureRandomBytes);

  Result<CeremonyStart> BeginRegistration(const User& user) const;
  // `body` is the browser's PublicKeyCredential JSON with an attestation response.
  Result<CredentialRecord> FinishRegistration(const User& user, const CeremonyState& state,
                                              std::string_view body) const;

  // `user_verification` is the options' and the state's: kUserVerification or
  // kUserVerificationRequired.
  Result<CeremonyStart> BeginLogin(const User& user,
                                   std::string_view user_verification = kUserVerification) const;
  // Request options with an empty allow-list, so the authenticator offers any discoverable
  // credential it holds for this site; the state names no user (its user_id is empty).
  Result<CeremonyStart> BeginDiscoverableLogin() const;
  // The matched credential, its counter, clone warning and flags updated by the assertion.
  Result<CredentialRecord> FinishLogin(const User& user, const CeremonyState& state,
                                       std::string_view body) const;

 private:
  RelyingParty(RelyingPartySettings settings, Clock clock, crypto::RandomSource random)
      : settings_(std::move(settings)), clock_(std::move(clock)), random_(std::move(random)) {}

  Result<std::string> NewChallenge() const;
  std::chrono::system_clock::time_point CeremonyExpiry() const;
  Status CheckState(const User& user, const CeremonyState& state) const;
  // The request options both sign-in kinds send, with `allowed` as the allow-list; `start`
  // arrives with its state's allowed ids already filled in.
  Result<CeremonyStart> StartRequest(json::Array allowed, CeremonyStart start,
                                     std::string_view user_verification = kUserVerification) const;

  RelyingPartySettings settings_;
  Clock clock_;
  crypto::RandomSource random_;
};

}  // namespace corvane::webauthn
