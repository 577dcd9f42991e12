// Authenticator data (W3C WebAuthn, "Authenticator Data"): the byte structure an authenticator
// signs in every ceremony, parsed strictly and kept as it arrived.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/error.h"

namespace corvane::webauthn {

// Layout:
//   rpIdHash   32  SHA-256 of the RP ID
//   flags       1  bit 0 UP, 2 UV, 3 BE, 4 BS, 6 AT, 7 ED (bits 1 and 5 reserved, ignored)
//   signCount   4  big-endian
//   -- when AT is set: attested credential data --
//   aaguid     16
//   credIdLen   2  big-endian, below kMaxCredentialIdLength
//   credId      credIdLen bytes
//   credentialPublicKey  one CBOR item (a COSE_Key map)
//   -- when ED is set --
//   extensions one CBOR map
// and nothing after that.
inline constexpr std::size_t kAuthenticatorDataMinLength = 37;
inline constexpr std::size_t kMaxCredentialIdLength = 1023;

enum AuthenticatorFlag : std::uint8_t {
  kFlagUserPresent = 0x01,
  kFlagUserVerified = 0x04,
  kFlagBackupEligible = 0x08,
  kFlagBackupState = 0x10,
  kFlagAttestedCredentialData = 0x40,
  kFlagExtensionData = 0x80,
};

struct AttestedCredentialData {
  std::array<std::uint8_t, 16> aaguid{};
  std::vector<std::uint8_t> credential_id;  // at most kMaxCredentialIdLength bytes
  // The credential public key exactly as the authenticator encoded it.
  std::vector<std::uint8_t> public_key_raw;
  // The same key re-encoded in CTAP2 canonical form: what the credential record stores. It may
  // differ from public_key_raw (an authenticator that sorts its map keys differently).
  std::vector<std::uint8_t> public_key;
};

struct AuthenticatorData {
  // The whole structure as received; signatures cover these bytes.
  std::vector<std::uint8_t> raw;
  std::array<std::uint8_t, 32> rp_id_hash{};
  std::uint8_t flags = 0;
  std::uint32_t sign_count = 0;
  std::optional<AttestedCredentialData> attested_credential;  // present exactly when AT is set
  // The extensions map as the authenticator encoded it (checked to be one well-formed CBOR
  // map by the strict reader); empty when ED is not set. Decode with cbor::Read.
  std::vector<std::uint8_t> extensions;

  // Errors are kMalformed: shorter than 37 bytes; AT set without (complete) attested
  // credential data; a credential ID of kMaxCredentialIdLength + 1 bytes or more; a public key
  // or extensions that are not a CBOR map or break the reader's rules; ED set without
  // extensions; and any byte after the last announced part.
  static Result<AuthenticatorData> Parse(std::span<const std::uint8_t> data);

  bool user_present() const { return (flags & kFlagUserPresent) != 0; }
  bool user_verified() const { return (flags & kFlagUserVerified) != 0; }
  bool backup_eligible() const { return (flags & kFlagBackupEligible) != 0; }
  bool backup_state() const { return (flags & kFlagBackupState) != 0; }
  bool has_attested_credential_data() const { return (flags & kFlagAttestedCredentialData) != 0; }
  bool has_extensions() const { return (flags & kFlagExtensionData) != 0; }
};

}  // namespace corvane::webauthn
