// The adapter between the handlers and the relying-party library: users and stored
// credentials as the library sees them, and the ceremony operations. It touches no store:
// the handlers read the user and their credentials for it and store what it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "config/config.h"
#include "crypto/random.h"
#include "database/credential.h"
#include "database/user.h"
#include "http/message.h"
#include "webauthn/relying_party.h"
#include "webauthn/user.h"

namespace corvane::auth {

// A user with its stored credentials. The user handle is the bytes of the e-mail address,
// never the numeric id, which the library never sees.
class WebAuthnUser : public webauthn::User {
 public:
  WebAuthnUser(database::User user, std::vector<database::Credential> credentials)
      : user_(std::move(user)), credentials_(std::move(credentials)) {}

  const database::User& GetUser() const { return user_; }
  void SetUser(database::User user) { user_ = std::move(user); }

  std::vector<std::uint8_t> WebAuthnID() const override;
  std::string WebAuthnName() const override { return user_.Email; }
  std::string WebAuthnDisplayName() const override { return user_.DisplayName; }
  std::string WebAuthnIcon() const override { return {}; }
  std::vector<webauthn::CredentialRecord> WebAuthnCredentials() const override;
  std::size_t CredentialCount() const { return credentials_.size(); }

 private:
  database::User user_;
  std::vector<database::Credential> credentials_;
};

// The stored form and the library's form of a credential. Transports, flags and attachment
// are not stored, so records built from the store carry none of them.
webauthn::CredentialRecord ToCredentialRecord(const database::Credential& credential);
database::Credential ToCredential(std::int64_t user_id, const webauthn::CredentialRecord& record);

class WebAuthn {
 public:
  Result<webauthn::CeremonyStart> BeginRegistration(const WebAuthnUser& user) const;
  Result<webauthn::CredentialRecord> FinishRegistration(const WebAuthnUser& user,
                                                        const webauthn::CeremonyState& state,
                                                        const http::Request& request) const;
  Result<webauthn::CeremonyStart> BeginLogin(
      const WebAuthnUser& user,
      std::string_view user_verification = webauthn::kUserVerification) const;
  Result<webauthn::CredentialRecord> FinishLogin(const WebAuthnUser& user,
                                                 const webauthn::CeremonyState& state,
                                                 const http::Request& request) const;
  // Sign-in without an address: FinishLogin then verifies the assertion against the user
  // whose address the handle's bytes are, with the state's user_id set to those bytes.
  Result<webauthn::CeremonyStart> BeginDiscoverableLogin() const;
  // The address an assertion's user handle names, the handle being the address's bytes.
  Result<std::string> AssertionEmail(const http::Request& request) const;

 private:
  friend Result<WebAuthn> NewWebAuthn(const config::Config&, Clock, crypto::RandomSource);
  explicit WebAuthn(webauthn::RelyingParty web) : web_(std::move(web)) {}

  webauthn::RelyingParty web_;
};

// Builds the relying party from the webauthn section; its validation error comes back as is.
Result<WebAuthn> NewWebAuthn(const config::Config& config, Clock clock = SystemNow,
                             crypto::RandomSource random = crypto::SecureRandomBytes);

}  // namespace corvane::auth
