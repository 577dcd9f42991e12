// The "android-key" attestation statement format (W3C WebAuthn, "Android Key Attestation
// Statement Format"): VerifyAndroidKeyAttestation (declared in attestation.h) and the Android
// key description extension it reads.
//
// What VerifyAndroidKeyAttestation demands, in this order (error texts start with
// "android-key: "):
//   - alg, sig and x5c present with their types;
//   - sig verifies over authenticatorData || clientDataHash with the credCert (x5c[0]) key
//     under alg, and that key is the credential public key;
//   - credCert carries a key description that parses strictly, whose attestationChallenge is
//     clientDataHash;
//   - allApplications is in neither authorization list; and, over the union of softwareEnforced
//     and teeEnforced (keys from software keystores are accepted, as the standard allows when
//     the relying party does not insist on a TEE), every origin present is KM_ORIGIN_GENERATED
//     (at least one list has one) and the purposes include KM_PURPOSE_SIGN;
//   - every x5c certificate is valid at the input's clock.
// It then answers Basic. No trust path is evaluated: the chain need not end in a Google root.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "webauthn/attestation/attestation.h"

namespace corvane::webauthn::android {

inline constexpr std::string_view kOidKeyDescription = "1.3.6.1.4.1.11129.2.1.17";

// Keymaster / KeyMint tag values and the enumeration members the verifier compares with.
inline constexpr std::uint32_t kTagPurpose = 1;
inline constexpr std::uint32_t kTagAllApplications = 600;
inline constexpr std::uint32_t kTagOrigin = 702;
inline constexpr std::int64_t kKmPurposeSign = 2;
inline constexpr std::int64_t kKmOriginGenerated = 0;

// The members of an AuthorizationList the verifier reads. The others are checked to be
// well-formed DER elements in ascending tag order and skipped.
struct AuthorizationList {
  std::vector<std::int64_t> purposes;  // purpose [1] EXPLICIT SET OF INTEGER; empty when absent
  bool all_applications = false;       // allApplications [600] EXPLICIT NULL
  std::optional<std::int64_t> origin;  // origin [702] EXPLICIT INTEGER
};

// KeyDescription ::= SEQUENCE {
//   attestationVersion        INTEGER,
//   attestationSecurityLevel  SecurityLevel,    -- ENUMERATED
//   keymasterVersion          INTEGER,          -- keyMintVersion from version 100 on
//   keymasterSecurityLevel    SecurityLevel,
//   attestationChallenge      OCTET STRING,
//   uniqueId                  OCTET STRING,
//   softwareEnforced          AuthorizationList,
//   teeEnforced               AuthorizationList }  -- hardwareEnforced in later schemas
// AuthorizationList ::= SEQUENCE { each member OPTIONAL, [tag] EXPLICIT, in tag order }
struct KeyDescription {
  std::int64_t attestation_version = 0;
  std::vector<std::uint8_t> attestation_challenge;
  AuthorizationList software_enforced;
  AuthorizationList tee_enforced;

  // `der` is the extension's value. Strict DER (the reader's rules), exactly the eight
  // members above and nothing after them; in each AuthorizationList every member is an
  // EXPLICIT context-specific tag, tags strictly ascending (so none repeats), and the three
  // members read have their declared types. Errors are kMalformed.
  static Result<KeyDescription> Parse(std::span<const std::uint8_t> der);
};

}  // namespace corvane::webauthn::android
