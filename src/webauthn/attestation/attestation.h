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
  const AuthenticatorData& auth_data;                  // parsed, with its raw bytes; AT is set
  std::span<const std::uint8_t, 32> client_data_hash;  // SHA-256 of the raw client data JSON
  const cbor::Value& statement;                        // "attStmt", a map
  Clock clock;                                         // certificate validity, SafetyNet timestamps
};

// A format's verification procedure succeeds or names what failed. The standard's procedures
// also return an attestation type and trust path, which serve only to judge the attestation
// against trust anchors; this relying party evaluates no trust path and accepts any statement
// that verifies, so nothing would read them.
using AttestationVerifier = Status (*)(const AttestationInput& input);

// The verifier of a format identifier ("none", "packed", "tpm", "android-key",
// "android-safetynet", "fido-u2f", "apple"), or nullptr for any other.
AttestationVerifier FindAttestationFormat(std::string_view fmt);

// Each format's procedure; FindAttestationFormat dispatches to these.
Status VerifyNoneAttestation(const AttestationInput& input);
Status VerifyPackedAttestation(const AttestationInput& input);
Status VerifyTpmAttestation(const AttestationInput& input);
Status VerifyAndroidKeyAttestation(const AttestationInput& input);
Status VerifyAndroidSafetyNetAttestation(const AttestationInput& input);
Status VerifyFidoU2fAttestation(const AttestationInput& input);
Status VerifyAppleAttestation(const AttestationInput& input);

}  // namespace corvane::webauthn
