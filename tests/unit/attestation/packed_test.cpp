// The packed format: every packed registration vector, then one mutation per check of a
// known-good x5c (ES256 and Ed25519) and self-attested vector.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vectors.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using namespace testing;

Status Verify(const Registration& r) { return VerifyWith(VerifyPackedAttestation, r); }

// The span lets tables of different lengths share one runner with the packed verifier already
// fixed.
void RunMutations(const Registration& good, std::span<const Mutation> mutations) {
  RunMutationsWith(VerifyPackedAttestation, good, mutations);
}

// --- the vectors ---

struct VectorCase {
  // Serves as both the path for Load and the trace label.
  std::string file;
  std::string error;  // empty: verifies
};

TEST(PackedAttestation, RegistrationVectors) {
  // A leaf without an AAGUID extension or without basic constraints verifies, and so does an
  // explicit CA false: what is absent is accepted, while what is present and wrong is refused. The
  // last row's error names item 1, so validity is checked for the certificates above the leaf as
  // well.
  const VectorCase cases[] = {
      {"webauthn/registration-packed-es256-w3c-1.json", ""},
      {"webauthn/registration-packed-es384-w3c-1.json", ""},
      {"webauthn/registration-packed-es512-w3c-1.json", ""},
      {"webauthn/registration-packed-rs256-w3c-1.json", ""},
      {"webauthn/registration-packed-eddsa-w3c-1.json", ""},
      // An Ed448 credential key this system cannot use; full attestation never looks at it.
      {"webauthn/registration-packed-ed448-w3c-1.json", ""},
      {"webauthn/registration-packed-pywebauthn-1.json", ""},
      {"webauthn/registration-packed-pywebauthn-2.json", ""},
      // Its only fault is the allowed origin, which the ceremony checks, not the format.
      {"webauthn/registration-packed-pywebauthn-neg-1.json", ""},
      {"webauthn/registration-packed-self-es256-w3c-1.json", ""},
      {"webauthn/registration-packed-self-w3c-neg-1.json",
       "packed: attestation signature does not verify"},
      {"attestation/packed-x5c-ed25519.json", ""},
      {"attestation/packed-x5c-no-aaguid.json", ""},
      {"attestation/packed-x5c-no-basic-constraints.json", ""},
      {"attestation/packed-x5c-bc-explicit-false.json", ""},
      {"attestation/packed-x5c-bad-ou.json",
       "packed: leaf certificate OU must be \"Authenticator Attestation\""},
      {"attestation/packed-x5c-bad-country.json",
       "packed: leaf certificate subject C must be a two-letter country code"},
      {"attestation/packed-x5c-no-cn.json", "packed: leaf certificate subject CN is missing"},
      {"attestation/packed-x5c-ca.json", "packed: leaf certificate must not be a CA"},
      {"attestation/packed-x5c-v1.json", "packed: leaf certificate must be version 3"},
      {"attestation/packed-x5c-aaguid-mismatch.json",
       "packed: leaf certificate: AAGUID extension does not match the authenticator data"},
      {"attestation/packed-x5c-aaguid-critical.json",
       "packed: leaf certificate: AAGUID extension must not be critical"},
      {"attestation/packed-x5c-aaguid-not-octet-string.json",
       "packed: leaf certificate: AAGUID extension is not a 16-byte OCTET STRING"},
      {"attestation/packed-x5c-expired-ca.json", "packed: x5c item 1: certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto result = Verify(Load(c.file));
    // An empty error selects the success branch, so a row for a refused vector must state its
    // text; leaving it blank would demand that the vector verifies.
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

TEST(PackedAttestation, FullAttestationMutations) {
  const Registration es256 = Load("webauthn/registration-packed-es256-w3c-1.json");
  // The swap below reads x5c items 0 and 1, so this vector has to hold at least two certificates.
  const Registration ed25519 = Load("attestation/packed-x5c-ed25519.json");
  // Both tables capture this helper by reference, so it must stay in scope until the second run is
  // over.
  const auto sig_of = [](const Registration& r) { return *r.statement.GetBytes("sig"); };
  // The signature covers authData followed by the client data hash, so a change to either gives
  // the same error as a damaged sig. Algorithm -257 is known but needs an RSA key, which makes it
  // a mismatch, and that is found before the signature is tried. Algorithm -1 is not known to the
  // verifier at all, hence unsupported.
  const Mutation mutations[] = {
      {"statement not a map", [](Registration& r) { r.statement = cbor::Value::FromArray({}); },
       "packed: CBOR: expected map, found array", ErrorKind::kMalformed},
      {"alg dropped", [](Registration& r) { r.statement = Without(r.statement, "alg"); },
       "packed: CBOR map key \"alg\": missing", ErrorKind::kMalformed},
      {"alg as text",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Text("ES256")); },
       "packed: CBOR map key \"alg\": expected integer, found text string", ErrorKind::kMalformed},
      {"sig dropped", [](Registration& r) { r.statement = Without(r.statement, "sig"); },
       "packed: CBOR map key \"sig\": missing", ErrorKind::kMalformed},
      {"sig as text",
       [](Registration& r) { r.statement = With(r.statement, "sig", cbor::Value::Text("sig")); },
       "packed: CBOR map key \"sig\": expected byte string, found text string",
       ErrorKind::kMalformed},
      {"unknown member",
       [](Registration& r) { r.statement = With(r.statement, "extra", cbor::Value::Integer(1)); },
       "packed: unexpected statement member", ErrorKind::kMalformed},
      {"ecdaaKeyId",
       [](Registration& r) {
         // The verifier knows this member's name and reports it as unsupported, whereas an unknown
         // member such as "extra" makes the statement malformed. The value does not have to be a
         // plausible key ID.
         r.statement = With(r.statement, "ecdaaKeyId", cbor::Value::Bytes({1, 2}));
       },
       "packed: ECDAA attestation is not supported", ErrorKind::kUnsupported},
      {"signature bit flipped",
       [&](Registration& r) { r.statement = With(r.statement, "sig", FlippedBit(sig_of(r), 10)); },
       "packed: attestation signature does not verify", ErrorKind::kBadSignature},
      {"authData changed after signing", [](Registration& r) { r.auth_data[33] ^= 0x01; },
       "packed: attestation signature does not verify", ErrorKind::kBadSignature},
      {"client data hash changed", [](Registration& r) { r.client_data_hash[0] ^= 0x01; },
       "packed: attestation signature does not verify", ErrorKind::kBadSignature},
      {"alg of another key type",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Integer(-257)); },
       "packed: the key does not fit COSE algorithm RS256", ErrorKind::kMismatch},
      {"alg unknown",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Integer(-1)); },
       "packed: unsupported COSE algorithm -1", ErrorKind::kUnsupported},
      {"x5c not an array",
       [](Registration& r) { r.statement = With(r.statement, "x5c", cbor::Value::Bytes({0x30})); },
       "packed: x5c must be an array", ErrorKind::kMalformed},
      {"x5c empty",
       [](Registration& r) { r.statement = With(r.statement, "x5c", CertificateArray({})); },
       "packed: x5c is empty", ErrorKind::kMalformed},
      {"x5c item garbage",
       [](Registration& r) {
         // 30 00 is a proper DER encoding of an empty SEQUENCE, so the item passes as a byte
         // string and fails only when it is parsed as a certificate.
         r.statement = With(r.statement, "x5c", CertificateArray({{0x30, 0x00}}));
       },
       "packed: x5c item 0: certificate does not parse", ErrorKind::kMalformed},
      {"certificate not yet valid",
       [](Registration& r) { r.now = ParseRfc3339("2023-12-31T23:59:59Z"); },
       "packed: x5c item 0: certificate is not yet valid", ErrorKind::kMismatch},
  };
  {
    // The braces end this label's scope, so it does not also appear on failures of the second run.
    SCOPED_TRACE("ES256");
    RunMutations(es256, mutations);
  }
  {
    SCOPED_TRACE("Ed25519, with a CA certificate");
    // These rows need the longer chain or this vector's dates. Byte 37 is the first of the AAGUID;
    // changing it is reported as a signature failure because the signature covers the whole of
    // authData.
    const Mutation chain_mutations[] = {
        {"signature bit flipped",
         [&](Registration& r) { r.statement = With(r.statement, "sig", FlippedBit(sig_of(r), 0)); },
         "packed: attestation signature does not verify", ErrorKind::kBadSignature},
        {"leaf and CA swapped",
         [](Registration& r) {
           // The signature is checked with the key of item 0. With the CA certificate in front
           // that key is the wrong one, and this is reported before the rule that a leaf must not
           // be a CA.
           r.statement = With(r.statement, "x5c",
                              CertificateArray({X5cItem(r.statement, 1), X5cItem(r.statement, 0)}));
         },
         "packed: attestation signature does not verify", ErrorKind::kBadSignature},
        {"AAGUID in authData changed", [](Registration& r) { r.auth_data[37] ^= 0x80; },
         "packed: attestation signature does not verify", ErrorKind::kBadSignature},
        {"expired: one second after notAfter",
         [](Registration& r) { r.now = ParseRfc3339("2034-01-01T00:00:01Z"); },
         "packed: x5c item 0: certificate has expired", ErrorKind::kMismatch},
        {"eleven certificates",
         [](Registration& r) {
           // Eleven is the smallest count over the limit of 10. The certificate is the valid leaf
           // each time, so nothing but the count can be refused. The parentheses ask for 11
           // copies; braces would ask for a list of elements.
           r.statement =
               With(r.statement, "x5c", CertificateArray(std::vector(11, X5cItem(r.statement, 0))));
         },
         "packed: x5c has more than 10 certificates", ErrorKind::kMalformed},
    };
    RunMutations(ed25519, chain_mutations);
  }
}

// Complements the clock rows of the mutation tables, where one second outside either end is
// refused.
TEST(PackedAttestation, ValidityEndsAreInclusive) {
  Registration r = Load("attestation/packed-x5c-ed25519.json");
  for (const char* now : {"2024-01-01T00:00:00Z", "2034-01-01T00:00:00Z"}) {
    SCOPED_TRACE(now);
    r.now = ParseRfc3339(now);
    auto result = Verify(r);
    // A non-fatal check, so the second instant is tried even if the first one fails.
    EXPECT_TRUE(result.has_value()) << result.error().text();
  }
}

TEST(PackedAttestation, SelfAttestationMutations) {
  const Registration good = Load("webauthn/registration-packed-self-es256-w3c-1.json");
  // Without x5c the signature is checked with the credential key, and alg must equal that key's
  // own algorithm. -35 is ES384 against the key's ES256, and it is refused before the signature is
  // tried. An empty sig is still a byte string, so it counts as a bad signature and not as
  // malformed. Byte 31 is the last of the client data hash.
  const Mutation mutations[] = {
      {"alg differs from the credential key's",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Integer(-35)); },
       "packed: alg does not match the credential public key's algorithm", ErrorKind::kMismatch},
      {"signature bit flipped",
       [](Registration& r) {
         // The lookup is dereferenced directly, so the vector must have a sig. The old value is
         // read before With's result replaces the statement.
         r.statement = With(r.statement, "sig", FlippedBit(*r.statement.GetBytes("sig"), 20));
       },
       "packed: attestation signature does not verify", ErrorKind::kBadSignature},
      {"signature empty",
       [](Registration& r) { r.statement = With(r.statement, "sig", cbor::Value::Bytes({})); },
       "packed: attestation signature does not verify", ErrorKind::kBadSignature},
      {"client data hash changed", [](Registration& r) { r.client_data_hash[31] ^= 0x80; },
       "packed: attestation signature does not verify", ErrorKind::kBadSignature},
  };
  RunMutations(good, mutations);
}

// Self attestation needs the credential key, so an unsupported one is refused there.
TEST(PackedAttestation, SelfAttestationWithUnsupportedCredentialKey) {
  // The same vector verifies in the table above, where the certificate's key checks the signature.
  Registration r = Load("webauthn/registration-packed-ed448-w3c-1.json");
  // Dropping x5c turns the statement into self attestation, so the verifier now has to use the
  // Ed448 key.
  r.statement = Without(r.statement, "x5c");
  auto result = Verify(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::kUnsupported);
  // Only the kind and this prefix are pinned, so the wording after the prefix can change without
  // failing the test.
  EXPECT_TRUE(result.error().text().starts_with("packed: credential public key: "))
      << result.error().text();
}

}  // namespace
}  // namespace corvane::webauthn
