// The "android-safetynet" attestation statement format (W3C WebAuthn, "Android SafetyNet
// Attestation Statement Format"): VerifyAndroidSafetyNetAttestation (declared in
// attestation.h) and the compact JWS (RFC 7515) it carries.
//
// What VerifyAndroidSafetyNetAttestation demands, in this order (error texts start with
// "android-safetynet: "):
//   - ver a non-empty text; response a byte string holding a compact JWS;
//   - a JOSE header with "alg" (RS256/384/512, PS256/384/512, ES256/384/512), "x5c" (1 to 10
//     standard base64 DER certificates, leaf first) and no "crit";
//   - the JWS signature verifies over "header.payload" with the leaf key;
//   - the leaf is issued to attest.android.com (its subject common name or a dNSName of its
//     subjectAltName, compared without regard to ASCII case; no wildcards);
//   - every x5c certificate is valid at the input's clock;
//   - the payload is a JSON object whose "nonce" is the standard base64 (padded) of
//     SHA-256(authenticatorData || clientDataHash), whose "ctsProfileMatch" is true, and whose
//     "timestampMs" is neither after the clock nor more than 60 seconds before it. No skew
//     is allowed for: a timestamp even a millisecond ahead of the clock is in the future.
// It then answers Basic. No trust path is evaluated: the chain need not end in a Google root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "webauthn/attestation/attestation.h"

namespace corvane::webauthn::safetynet {

inline constexpr std::string_view kAttestationHostname = "attest.android.com";
inline constexpr std::int64_t kMaxTimestampAgeMs = 60'000;

// A JWS in compact serialization (RFC 7515 section 7.1): three base64url parts without
// padding, separated by dots.
struct CompactJws {
  std::vector<std::uint8_t> header;     // the JOSE header's JSON text
  std::vector<std::uint8_t> payload;    // the payload bytes
  std::vector<std::uint8_t> signature;  // the signature bytes
  std::string signing_input;            // ASCII(BASE64URL(header) || "." || BASE64URL(payload))

  // kMalformed: not exactly three parts, an empty part, or a part that is not strict
  // base64url without padding.
  static Result<CompactJws> Parse(std::string_view compact);
};

// A JWS ECDSA signature (RFC 7518 section 3.4: R || S, each `coordinate_size` bytes) as the
// ASN.1 DER ECDSA-Sig-Value OpenSSL verifies. kMalformed when the length is not twice
// `coordinate_size`.
Result<std::vector<std::uint8_t>> EcdsaSignatureToDer(std::span<const std::uint8_t> raw,
                                                      std::size_t coordinate_size);

}  // namespace corvane::webauthn::safetynet
