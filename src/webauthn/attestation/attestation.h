// The attestation statement formats (W3C WebAuthn, "Defined Attestation Statement Formats"):
// one verifier per format behind one signature, found through one small table.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {

// Everything a format's verification procedure takes.
struct AttestationInput {
  const AuthenticatorData& auth_data;              // parsed, with its raw bytes; AT is set
  std::span<const std::uint8_t, 32> client_data_hash;  // SHA-256 of the raw client data JSON
  const cbor::Value& statement;                    // "attStmt", a map
  Clock clock;                                     // certificate validity, SafetyNet timestamps
};

// What a statement that verifies attests (W3C WebAuthn "Attestation Types").
enum class AttestationType { kNone, kSelf, kBasic, kAttCA, kAnonCA };

using AttestationVerifier = Result<AttestationType> (*)(const AttestationInput& input);

// The verifier of a format identifier ("none", "packed", "tpm", "android-key",
// "android-safetynet", "fido-u2f", "apple"), or nullptr for any other.
AttestationVerifier FindAttestationFormat(std::string_view fmt);

// Each format's procedure; FindAttestationFormat dispatches to these.
Result<AttestationType> VerifyNoneAttestation(const AttestationInput& input);
Result<AttestationType> VerifyPackedAttestation(const AttestationInput& input);
Result<AttestationType> VerifyTpmAttestation(const AttestationInput& input);
Result<AttestationType> VerifyAndroidKeyAttestation(const AttestationInput& input);
Result<AttestationType> VerifyAndroidSafetyNetAttestation(const AttestationInput& input);
Result<AttestationType> VerifyFidoU2fAttestation(const AttestationInput& input);
Result<AttestationType> VerifyAppleAttestation(const AttestationInput& input);

}  // namespace corvane::webauthn
