// A user as the relying party sees it: the handle, the names and the stored credentials.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "webauthn/credential_record.h"

namespace corvane::webauthn {

class User {
 public:
  virtual ~User() = default;

  // The user handle: opaque bytes, never shown to people.
  virtual std::vector<std::uint8_t> WebAuthnID() const = 0;
  virtual std::string WebAuthnName() const = 0;
  virtual std::string WebAuthnDisplayName() const = 0;
  virtual std::string WebAuthnIcon() const = 0;
  virtual std::vector<CredentialRecord> WebAuthnCredentials() const = 0;
};

}  // namespace corvane::webauthn
