// The fido-u2f format: every fido-u2f registration vector, then one mutation per check of
// the W3C vector and of a real security key's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vectors.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using namespace testing;

Status Verify(const Registration& r) { return VerifyWith(VerifyFidoU2fAttestation, r); }

// The authenticator data with its credential public key replaced by `key` (a COSE_Key).
std::vector<std::uint8_t> WithCredentialKey(const std::vector<std::uint8_t>& auth_data,
                                            std::span<const std::uint8_t> key) {
  // Parsed just for the length of the credential ID. The input must carry attested credential
  // data, as a registration's does.
  auto parsed = AuthenticatorData::Parse(auth_data);
  // The key follows 32 bytes of rpIdHash, 1 of flags, 4 of counter, 16 of AAGUID, 2 of ID length
  // and the ID itself: 55 plus the ID, so 87 for a 32-byte ID.
  const std::size_t key_offset = 55 + parsed->attested_credential->credential_id.size();
  // Copying stops at the key, so the old key and whatever followed it are dropped and the new key
  // ends the data. Rebuilding allows the two keys to differ in length.
  std::vector<std::uint8_t> out(auth_data.begin(), auth_data.begin() + key_offset);
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

// Returns the key still in its COSE encoding, ready for WithCredentialKey to splice in unchanged.
// The vector may belong to another attestation format, since the authenticator data has the same
// layout in each.
std::vector<std::uint8_t> CredentialKeyOf(const std::string& file) {
  const Registration r = Load(file);
  return AuthenticatorData::Parse(r.auth_data)->attested_credential->public_key_raw;
}

// --- the vectors ---

TEST(FidoU2fAttestation, RegistrationVectors) {
  for (const char* file : {
           "webauthn/registration-fido-u2f-es256-w3c-1.json",  // non-zero AAGUID: not checked
           "webauthn/registration-fido-u2f-pywebauthn-1.json",
           "webauthn/registration-fido-u2f-pywebauthn-2.json",
           "webauthn/registration-fido-u2f-simplewebauthn-1.json",
       }) {
    SCOPED_TRACE(file);
    auto result = Verify(Load(file));
    ASSERT_TRUE(result.has_value()) << result.error().text();
  }
}

TEST(FidoU2fAttestation, Mutations) {
  // The lambdas below capture these three byte vectors by reference, so they have to live until
  // the last RunMutationsWith call returns.
  const std::vector<std::uint8_t> p384_cert = FixtureCertificate("p384");
  // An RSA key has the wrong key type, while the ES384 key is an EC2 key with the wrong curve and
  // algorithm. Both must give the same error.
  const std::vector<std::uint8_t> rs256_key =
      CredentialKeyOf("webauthn/registration-packed-rs256-w3c-1.json");
  const std::vector<std::uint8_t> es384_key =
      CredentialKeyOf("webauthn/registration-packed-es384-w3c-1.json");
  // Swapping the credential key or the certificate would also break the signature, yet the
  // expected errors name the keys, so the key checks have to run before the signature check. The
  // later rows touch values the signature covers: byte 0 starts the rpIdHash and byte 55 the
  // credential ID.
  const Mutation mutations[] = {
      {"sig dropped", [](Registration& r) { r.statement = Without(r.statement, "sig"); },
       "fido-u2f: CBOR map key \"sig\": missing", ErrorKind::kMalformed},
      {"sig as an array",
       [](Registration& r) { r.statement = With(r.statement, "sig", CertificateArray({})); },
       "fido-u2f: CBOR map key \"sig\": expected byte string, found array", ErrorKind::kMalformed},
      {"x5c dropped", [](Registration& r) { r.statement = Without(r.statement, "x5c"); },
       "fido-u2f: CBOR map key \"x5c\": missing", ErrorKind::kMalformed},
      {"alg added",
       [](Registration& r) { r.statement = With(r.statement, "alg", cbor::Value::Integer(-7)); },
       "fido-u2f: unexpected statement member", ErrorKind::kMalformed},
      {"x5c empty",
       [](Registration& r) { r.statement = With(r.statement, "x5c", CertificateArray({})); },
       "fido-u2f: x5c is empty", ErrorKind::kMalformed},
      {"x5c of two certificates",
       [](Registration& r) {
         // The same certificate is used twice, so each item is acceptable by itself and the count
         // alone is at fault.
         r.statement = With(r.statement, "x5c",
                            CertificateArray({X5cItem(r.statement, 0), X5cItem(r.statement, 0)}));
       },
       "fido-u2f: x5c must hold exactly one certificate", ErrorKind::kMalformed},
      {"certificate key on P-384",
       [&](Registration& r) {
         // The certificate is readable and merely has the wrong curve, hence a mismatch and not a
         // malformed statement.
         r.statement = With(r.statement, "x5c", CertificateArray({p384_cert}));
       },
       "fido-u2f: attestation certificate key must be an EC P-256 key", ErrorKind::kMismatch},
      {"credential key RS256",
       [&](Registration& r) { r.auth_data = WithCredentialKey(r.auth_data, rs256_key); },
       "fido-u2f: credential public key must be an ES256 EC2 key", ErrorKind::kMismatch},
      {"credential key ES384",
       [&](Registration& r) { r.auth_data = WithCredentialKey(r.auth_data, es384_key); },
       "fido-u2f: credential public key must be an ES256 EC2 key", ErrorKind::kMismatch},
      {"signature bit flipped",
       [](Registration& r) {
         // The vector must have a sig, because the lookup is dereferenced directly. One flipped
         // bit keeps the member a byte string of the same length, so the failure is left to the
         // signature check.
         r.statement = With(r.statement, "sig", FlippedBit(*r.statement.GetBytes("sig"), 12));
       },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
      {"rpIdHash changed", [](Registration& r) { r.auth_data[0] ^= 0x01; },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
      {"credential ID changed", [](Registration& r) { r.auth_data[55] ^= 0x01; },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
      {"client data hash changed", [](Registration& r) { r.client_data_hash[5] ^= 0x01; },
       "fido-u2f: attestation signature does not verify", ErrorKind::kBadSignature},
  };
  for (const char* file : {"webauthn/registration-fido-u2f-es256-w3c-1.json",
                           "webauthn/registration-fido-u2f-pywebauthn-1.json"}) {
    SCOPED_TRACE(file);
    // A fatal failure on the first vector ends the test rather than moving on to the next.
    ASSERT_NO_FATAL_FAILURE(RunMutationsWith(VerifyFidoU2fAttestation, Load(file), mutations));
  }
}

// Bytes the signature does not cover (flags, counter, AAGUID) may change freely.
TEST(FidoU2fAttestation, SignatureCoversOnlyTheU2fFields) {
  // The three edits are made together and one verification has to survive them all. U2F signs a
  // zero byte, the rpIdHash, the client data hash, the credential ID and the public key, so none
  // of the edited bytes is part of the message.
  Registration r = Load("webauthn/registration-fido-u2f-es256-w3c-1.json");
  r.auth_data[32] ^= 0x04;  // UV
  r.auth_data[36] ^= 0x01;  // signCount
  // The AAGUID takes bytes 37 to 52, so this is its fourth byte.
  r.auth_data[40] ^= 0x01;  // AAGUID
  auto result = Verify(r);
  EXPECT_TRUE(result.has_value()) << result.error().text();
}

TEST(FidoU2fAttestation, CertificateValidityUnderTheClock) {
  // The security key's certificate: 2014-08-01T00:00:00Z .. 2050-09-04T00:00:00Z.
  Registration r = Load("webauthn/registration-fido-u2f-pywebauthn-1.json");
  // The rows sit on each end of the period and one second outside it, which pins both ends as
  // inclusive. A null error means the registration verifies.
  const struct {
    const char* now;
    const char* error;
  } cases[] = {
      {"2014-07-31T23:59:59Z", "fido-u2f: x5c item 0: certificate is not yet valid"},
      {"2014-08-01T00:00:00Z", nullptr},
      {"2050-09-04T00:00:00Z", nullptr},
      {"2050-09-04T00:00:01Z", "fido-u2f: x5c item 0: certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    r.now = ParseRfc3339(c.now);
    auto result = Verify(r);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.has_value()) << result.error().text();
    } else {
      // Fatal, unlike the check in the other branch, because the next line reads an error that
      // exists only if verification failed.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

}  // namespace
}  // namespace corvane::webauthn
