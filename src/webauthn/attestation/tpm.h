// The "tpm" attestation statement format (W3C WebAuthn, "TPM Attestation Statement Format"):
// VerifyTpmAttestation (declared in attestation.h) and the AIK certificate rules it applies.
//
// What VerifyTpmAttestation demands, in this order (error texts start with "tpm: "):
//   - ver "2.0"; alg, sig, x5c, certInfo and pubArea present with their types; no ecdaaKeyId
//     (ECDAA is not supported);
//   - pubArea is a well-formed TPMT_PUBLIC whose key is the credential public key: the same
//     type; symmetric TPM_ALG_NULL (a signing key has none); a scheme that is TPM_ALG_NULL or
//     exactly the one the credential's alg names; RSA: keyBits, exponent (0 meaning 65537) and
//     modulus; ECC: curve, kdf TPM_ALG_NULL, x and y;
//   - certInfo is a well-formed TPMS_ATTEST with magic TPM_GENERATED_VALUE, type
//     TPM_ST_ATTEST_CERTIFY, extraData the "alg" hash of authenticatorData || clientDataHash,
//     and attested.name the Name of pubArea; qualifiedSigner, clockInfo and firmwareVersion
//     are not examined;
//   - sig verifies over certInfo with the aikCert (x5c[0]) key under alg. sig is the bare
//     signature, as authenticators send it, not a marshalled TPMT_SIGNATURE;
//   - aikCert meets CheckAikCertificate, and its id-fido-gen-ce-aaguid extension, when
//     present, holds the authenticator data's AAGUID;
//   - every x5c certificate is valid at the input's clock.
// It then answers AttCA. No trust path is evaluated, and no TPM vendor list is consulted.
#pragma once

#include <string_view>

#include "common/error.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/attestation/x509.h"

namespace corvane::webauthn::tpm {

// TCG EK Credential Profile: the attributes of the AIK certificate's directoryName
// subjectAltName, and the AIK certificate key purpose.
inline constexpr std::string_view kOidTpmManufacturer = "2.23.133.2.1";
inline constexpr std::string_view kOidTpmModel = "2.23.133.2.2";
inline constexpr std::string_view kOidTpmVersion = "2.23.133.2.3";
inline constexpr std::string_view kOidAikCertificate = "2.23.133.8.3";  // tcg-kp-AIKCertificate

// W3C WebAuthn "TPM Attestation Statement Certificate Requirements": version 3; an empty
// subject; a subjectAltName, critical because the subject is empty (RFC 5280 4.2.1.6), with a
// directoryName holding the TPM manufacturer, model and version; an extended key usage with
// tcg-kp-AIKCertificate; basic constraints with CA false. The values of the three TPM
// attributes are not judged. Errors are kMismatch, except what the certificate's own
// extension decoding reports (kMalformed); texts start with "tpm: aikCert ".
Status CheckAikCertificate(const x509::Certificate& aik);

}  // namespace corvane::webauthn::tpm
