// The apple format: every apple registration vector, then one mutation per check of a
// known-good vector.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vectors.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using namespace testing;

// Fixes the verifier, so the vector table and the clock test make the same call; the mutation
// table hands VerifyAppleAttestation to its own runner instead.
Status Verify(const Registration& r) { return VerifyWith(VerifyAppleAttestation, r); }

// --- the vectors ---

struct VectorCase {
  // Handed to Load as it stands and used as the trace label, so a failure names its vector.
  std::string file;
  std::string error;  // empty: verifies as anonymous CA attestation
};

TEST(AppleAttestation, RegistrationVectors) {
  // A row with an error pins the whole text, so rewording a verifier message fails here. For the
  // untagged nonce the tail comes from the DER reader's tag mismatch, with the extension named in
  // front.
  const VectorCase cases[] = {
      {"webauthn/registration-apple-es256-w3c-1.json", ""},
      {"webauthn/registration-apple-pywebauthn-1.json", ""},
      {"attestation/apple-p256.json", ""},
      {"attestation/apple-key-mismatch.json",
       "apple: credential public key does not match the credential certificate"},
      {"attestation/apple-no-nonce.json", "apple: credential certificate has no nonce extension"},
      {"attestation/apple-nonce-untagged.json",
       "apple: nonce extension: DER: expected SEQUENCE, found OCTET STRING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = Verify(Load(c.file));
    if (c.error.empty()) {
      // A failed ASSERT leaves the whole test, so later vectors do not run. The streamed error
      // text is evaluated only on failure, when there is an error to read.
      ASSERT_TRUE(result.has_value()) << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST(AppleAttestation, Mutations) {
  // The expected errors need each edit to start from the untouched vector: after "x5c item not
  // bytes", say, no nonce could be read. Byte 36 of auth_data is the low byte of the counter,
  // which follows 32 bytes of rpIdHash and one of flags.
  const Mutation mutations[] = {
      {"x5c dropped", [](Registration& r) { r.statement = Without(r.statement, "x5c"); },
       "apple: CBOR map key \"x5c\": missing", ErrorKind::kMalformed},
      {"alg added",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Integer(-7)); },
       "apple: unexpected statement member", ErrorKind::kMalformed},
      {"x5c empty",
       [](Registration& r) { r.statement = With(r.statement, "x5c", CertificateArray({})); },
       "apple: x5c is empty", ErrorKind::kMalformed},
      {"x5c item not bytes",
       [](Registration& r) {
         // The array is built by hand because CertificateArray is given certificate bytes, and
         // this item has to be text.
         cbor::Value::Array items;
         items.push_back(cbor::Value::Text("certificate"));
         r.statement = With(r.statement, "x5c", cbor::Value::FromArray(std::move(items)));
       },
       "apple: x5c item 0 is not a byte string", ErrorKind::kMalformed},
      {"nonce over other authData: counter changed",
       [](Registration& r) { r.auth_data[36] ^= 0x01; },
       "apple: nonce extension does not match the registration", ErrorKind::kMismatch},
      {"nonce over other client data", [](Registration& r) { r.client_data_hash[0] ^= 0x01; },
       "apple: nonce extension does not match the registration", ErrorKind::kMismatch},
      {"certificates in the wrong order",
       [](Registration& r) {
         // Both items are read from the old statement before the assignment replaces it. The
         // former item 1 is then taken for the credential certificate, and it carries no nonce.
         r.statement = With(r.statement, "x5c",
                            CertificateArray({X5cItem(r.statement, 1), X5cItem(r.statement, 0)}));
       },
       "apple: credential certificate has no nonce extension", ErrorKind::kMismatch},
      {"expired", [](Registration& r) { r.now = ParseRfc3339("2034-01-01T00:00:01Z"); },
       "apple: x5c item 0: certificate has expired", ErrorKind::kMismatch},
      {"not yet valid", [](Registration& r) { r.now = ParseRfc3339("2023-12-31T23:59:59Z"); },
       "apple: x5c item 0: certificate is not yet valid", ErrorKind::kMismatch},
  };
  // The edits take a mutable Registration and this one is const, so they have to work on copies.
  const Registration good = Load("attestation/apple-p256.json");
  RunMutationsWith(VerifyAppleAttestation, good, mutations);
}

// The real device's credential certificate lives three days, from 2021-08-31T23:02:07Z.
TEST(AppleAttestation, RealDeviceChainUnderTheClock) {
  Registration r = Load("webauthn/registration-apple-pywebauthn-1.json");
  // The first row is one second before the start of validity, the second three days and one second
  // after it.
  const struct {
    const char* now;
    const char* error;
  } cases[] = {
      {"2021-08-31T23:02:06Z", "apple: x5c item 0: certificate is not yet valid"},
      {"2021-09-03T23:02:08Z", "apple: x5c item 0: certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    // Only the clock changes between rows, so one loaded registration serves both.
    r.now = ParseRfc3339(c.now);
    auto result = Verify(r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
  }
}

}  // namespace
}  // namespace corvane::webauthn
