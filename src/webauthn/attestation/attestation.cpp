// The format table: the set of supported formats is fixed at build time.
#include "webauthn/attestation/attestation.h"

namespace corvane::webauthn {

AttestationVerifier FindAttestationFormat(std::string_view fmt) {
  struct Entry {
    std::string_view fmt;
    AttestationVerifier verify;
  };
  static constexpr Entry kFormats[] = {
      {"none", VerifyNoneAttestation},
      {"packed", VerifyPackedAttestation},
      {"tpm", VerifyTpmAttestation},
      {"android-key", VerifyAndroidKeyAttestation},
      {"android-safetynet", VerifyAndroidSafetyNetAttestation},
      {"fido-u2f", VerifyFidoU2fAttestation},
      {"apple", VerifyAppleAttestation},
  };
  for (const auto& entry : kFormats) {
    if (entry.fmt == fmt) return entry.verify;
  }
  return nullptr;
}

}  // namespace corvane::webauthn
