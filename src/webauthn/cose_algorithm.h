// COSE identifiers this system knows (IANA COSE registries; RFC 9052, RFC 9053, RFC 8230) and
// signature verification with any OpenSSL public key under a COSE algorithm number.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"

namespace corvane::webauthn::cose {

// Algorithms (COSE Algorithms registry).
inline constexpr std::int64_t kEs256 = -7;    // ECDSA P-256 with SHA-256
inline constexpr std::int64_t kEdDsa = -8;    // EdDSA; here Ed25519 only
inline constexpr std::int64_t kEs384 = -35;   // ECDSA P-384 with SHA-384
inline constexpr std::int64_t kEs512 = -36;   // ECDSA P-521 with SHA-512
inline constexpr std::int64_t kPs256 = -37;   // RSASSA-PSS, SHA-256, MGF1 SHA-256, salt 32
inline constexpr std::int64_t kPs384 = -38;   // RSASSA-PSS, SHA-384, MGF1 SHA-384, salt 48
inline constexpr std::int64_t kPs512 = -39;   // RSASSA-PSS, SHA-512, MGF1 SHA-512, salt 64
inline constexpr std::int64_t kRs256 = -257;  // RSASSA-PKCS1-v1_5 with SHA-256
inline constexpr std::int64_t kRs384 = -258;  // RSASSA-PKCS1-v1_5 with SHA-384
inline constexpr std::int64_t kRs512 = -259;  // RSASSA-PKCS1-v1_5 with SHA-512
inline constexpr std::int64_t kRs1 = -65535;  // RSASSA-PKCS1-v1_5 with SHA-1 (TPM attestation)

// Key types (COSE Key Types registry).
inline constexpr std::int64_t kKtyOkp = 1;
inline constexpr std::int64_t kKtyEc2 = 2;
inline constexpr std::int64_t kKtyRsa = 3;

// Elliptic curves (COSE Elliptic Curves registry).
inline constexpr std::int64_t kCrvP256 = 1;
inline constexpr std::int64_t kCrvP384 = 2;
inline constexpr std::int64_t kCrvP521 = 3;
inline constexpr std::int64_t kCrvEd25519 = 6;

// COSE_Key labels: common ones, then per key type (the type-specific labels overlap).
inline constexpr std::int64_t kLabelKty = 1;
inline constexpr std::int64_t kLabelAlg = 3;
inline constexpr std::int64_t kLabelCrv = -1;  // EC2, OKP
inline constexpr std::int64_t kLabelX = -2;    // EC2, OKP
inline constexpr std::int64_t kLabelY = -3;    // EC2
inline constexpr std::int64_t kLabelN = -1;    // RSA modulus
inline constexpr std::int64_t kLabelE = -2;    // RSA public exponent

// "ES256", "RS1", ...; empty for an algorithm outside the list above.
std::string_view AlgorithmName(std::int64_t alg);

// Verifies `signature` over `data` with `key` under COSE algorithm `alg`:
//   ES256/ES384/ES512: ECDSA, signature an ASN.1 DER ECDSA-Sig-Value (any EC key; the curve is
//     not tied to the algorithm here, COSE keys check that themselves);
//   RS1/RS256/RS384/RS512: PKCS #1 v1.5 with an RSA key;
//   PS256/PS384/PS512: PSS with MGF1 of the same digest and a salt exactly as long as the
//     digest, with an RSA or RSA-PSS key;
//   EdDSA: Ed25519.
// Errors: kUnsupported for another algorithm; kMismatch when the key's type does not fit the
// algorithm; kBadSignature when the signature does not verify (malformed DER included);
// kInternal when OpenSSL fails otherwise.
// `key` is not modified; OpenSSL's verify interfaces just do not take a const key.
Status VerifyWithAlg(EVP_PKEY* key, std::int64_t alg, std::span<const std::uint8_t> data,
                     std::span<const std::uint8_t> signature);

}  // namespace corvane::webauthn::cose
