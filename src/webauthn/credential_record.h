// A credential as the relying party hands it out after a ceremony and takes it back for a
// login: everything a later assertion is verified against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::webauthn {

struct CredentialFlags {
  bool user_present = false;
  bool user_verified = false;
  bool backup_eligible = false;
  bool backup_state = false;

  bool operator==(const CredentialFlags&) const = default;
};

struct CredentialRecord {
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> public_key;  // COSE_Key, CTAP2 canonical CBOR
  std::string attestation_type;          // the registration's "fmt"
  std::vector<std::string> transports;
  CredentialFlags flags;
  std::vector<std::uint8_t> aaguid;  // 16 bytes
  std::uint32_t sign_count = 0;
  bool clone_warning = false;
  std::string attachment;  // "platform", "cross-platform" or empty

  bool operator==(const CredentialRecord&) const = default;
};

}  // namespace corvane::webauthn
