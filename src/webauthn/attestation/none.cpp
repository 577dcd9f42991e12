// The "none" attestation statement format: no statement, nothing attested.
#include "webauthn/attestation/attestation.h"

namespace corvane::webauthn {

Status VerifyNoneAttestation(const AttestationInput& input) {
  auto members = input.statement.AsMap();
  if (!members || !members->empty())
    return Fail("Invalid attestation format", ErrorKind::kMalformed);
  return {};
}

}  // namespace corvane::webauthn
