// The tpm format: every tpm registration vector, then one mutation per check of a known-good
// RSA and ECC vector, with the exact error each check gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "vectors.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/attestation/tpm.h"
#include "webauthn/attestation/tpm_structures.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using namespace testing;

// Used where a test asks only whether a registration verifies; the tables of expected errors go
// through RunCases.
Status Verify(const Registration& r) { return VerifyWith(VerifyTpmAttestation, r); }

// Each case names its own vector, so a table can mix RSA, ECC and specially made registrations,
// and no common starting registration is passed in.
void RunCases(const std::vector<Case>& cases) { RunCasesWith(VerifyTpmAttestation, cases); }

// Later bytes move up and no size field is adjusted, so a caller has to insert where the structure
// itself expects more data. The position may equal the size, which appends, but must not exceed
// it.
void Insert(Bytes& bytes, std::size_t at, std::initializer_list<std::uint8_t> inserted) {
  bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted);
}

// TPM structures are big-endian, so the high byte goes first: 257 becomes 01 01 and 0x0012 becomes
// 00 12. Two bytes are overwritten in place, so both must already exist.
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// Offsets in the generated vectors' pubArea (TPMT_PUBLIC with a 32-byte authPolicy).
constexpr std::size_t kType = 0, kNameAlg = 2, kAttributes = 4, kPolicySize = 8;
// The policy's size field takes 2 bytes at 8 and the policy 32, so symmetric starts at 8 + 2 + 32
// = 42. Symmetric and scheme are 2 bytes each only while they are TPM_ALG_NULL; details inserted
// after either one shift the offsets that follow.
constexpr std::size_t kSymmetric = 42, kScheme = 44;
// After 2 bytes of keyBits and 4 of exponent comes the modulus size at 52, then the modulus itself
// at 54. The size is therefore reached as kRsaModulus - 2.
constexpr std::size_t kRsaKeyBits = 46, kRsaExponent = 48, kRsaModulus = 54;
// Curve and kdf take 2 bytes each, and the size of x sits at 50, just before x.
constexpr std::size_t kEccCurve = 46, kEccKdf = 48, kEccX = 52;

const std::string kRsa = "attestation/tpm-rsa-rs256.json";
const std::string kEcc = "attestation/tpm-ecc-es256.json";

// --- every vector, real and generated ---

TEST(TpmAttestation, EveryVectorVerifiesAsExpected) {
  ExpectEveryVector(VerifyTpmAttestation, "tpm", {"registration-tpm", "tpm-"});
}

// --- one mutation per check ---

TEST(TpmAttestation, StatementMembers) {
  using K = ErrorKind;
  // Setting a member to an empty value removes it, as the "missing" errors show. The inner lambda
  // copies the key pointer because it runs after this call has returned; the string literals it
  // points to live on.
  auto drop = [](const char* key) { return [=](Registration& r) { SetMember(r, key, {}); }; };
  // Malformed is kept for members that are absent, empty or of the wrong type. A readable
  // statement that asks for another TPM version, ECDAA or an algorithm without a usable hash is
  // unsupported instead. Algorithm -8 is EdDSA, whose identifier names no separate hash for
  // extraData.
  RunCases({
      {"no ver", kRsa, drop("ver"), "tpm: CBOR map key \"ver\": missing", K::kMalformed},
      {"ver not text", kRsa, [](Registration& r) { SetMember(r, "ver", cbor::Value::Unsigned(2)); },
       "tpm: CBOR map key \"ver\": expected text string, found unsigned integer", K::kMalformed},
      {"ver 1.2", kRsa, [](Registration& r) { SetMember(r, "ver", cbor::Value::Text("1.2")); },
       "tpm: ver is not \"2.0\"", K::kUnsupported},
      {"ecdaaKeyId", kRsa,
       [](Registration& r) { SetMember(r, "ecdaaKeyId", cbor::Value::Bytes(Bytes(32, 1))); },
       "tpm: ECDAA attestation (ecdaaKeyId) is not supported", K::kUnsupported},
      {"no alg", kRsa, drop("alg"), "tpm: CBOR map key \"alg\": missing", K::kMalformed},
      {"no x5c", kRsa, drop("x5c"), "tpm: CBOR map key \"x5c\": missing", K::kMalformed},
      {"no sig", kRsa, drop("sig"), "tpm: CBOR map key \"sig\": missing", K::kMalformed},
      {"no certInfo", kRsa, drop("certInfo"), "tpm: CBOR map key \"certInfo\": missing",
       K::kMalformed},
      {"no pubArea", kRsa, drop("pubArea"), "tpm: CBOR map key \"pubArea\": missing",
       K::kMalformed},
      {"pubArea not bytes", kRsa,
       [](Registration& r) { SetMember(r, "pubArea", cbor::Value::Text("pubArea")); },
       "tpm: CBOR map key \"pubArea\": expected byte string, found text string", K::kMalformed},
      {"alg without a TPM hash", kRsa,
       [](Registration& r) { SetMember(r, "alg", cbor::Value::Integer(-8)); },
       "tpm: alg -8 is not supported", K::kUnsupported},
      {"x5c empty", kRsa, [](Registration& r) { SetMember(r, "x5c", cbor::Value::FromArray({})); },
       "tpm: x5c is empty", K::kMalformed},
  });
}

TEST(TpmAttestation, PubAreaIsTheCredentialKey) {
  using K = ErrorKind;
  // Turns an edit of raw bytes into an edit of a registration. The function is captured by value,
  // as the returned lambda outlives the argument.
  auto edit = [](std::function<void(Bytes&)> f) {
    return [f](Registration& r) { EditBytes(r, "pubArea", f); };
  };
  const std::string key_mismatch = "tpm: pubArea key does not match the credential public key";
  // Any change to pubArea also changes its Name, which certInfo attests. These rows nevertheless
  // expect errors about the key or its parameters, so the comparison with the credential key has
  // to come before the Name check.
  RunCases({
      {"modulus bit", kRsa, edit([](Bytes& b) { b[kRsaModulus + 100] ^= 0x01; }), key_mismatch,
       K::kMismatch},
      {"exponent 3", kRsa, edit([](Bytes& b) { b[kRsaExponent + 3] = 3; }), key_mismatch,
       K::kMismatch},
      {"exponent 65537 spelt out is the same key, so the Name is what breaks", kRsa,
       edit([](Bytes& b) {
         // A zero exponent field stands for 65537. These two bytes make it 00 01 00 01 = 65536 +
         // 1, so the key is equal but the hashed bytes are not, and the edit passes the key
         // comparison to fail at the Name.
         b[kRsaExponent + 1] = 0x01;
         b[kRsaExponent + 3] = 0x01;
       }),
       "tpm: certInfo attested name is not the Name of pubArea", K::kMismatch},
      {"keyBits 4096", kRsa, edit([](Bytes& b) { Put16(b, kRsaKeyBits, 4096); }), key_mismatch,
       K::kMismatch},
      {"ECC pubArea for an RSA credential", kRsa,
       [](Registration& r) {
         // The replacement is a complete, well-formed area from the ECC vector, so parsing
         // succeeds and the type is what disagrees.
         SetMember(r, "pubArea", cbor::Value::Bytes(GetBytes(Load(kEcc), "pubArea")));
       },
       "tpm: pubArea type does not match the credential public key", K::kMismatch},
      {"symmetric AES-128-CFB", kRsa, edit([](Bytes& b) {
         // A real cipher is followed by its key size and mode, which TPM_ALG_NULL does not have:
         // 128 bits and 0x0043 for CFB. Without these four bytes the fields behind would be read
         // out of step, and the case would not reach the symmetric check.
         Put16(b, kSymmetric, 0x0006);
         Insert(b, kSymmetric + 2, {0, 128, 0, 0x43});
       }),
       "tpm: pubArea symmetric is not TPM_ALG_NULL", K::kMismatch},
      {"scheme RSASSA with SHA-1 for an RS256 credential", kRsa, edit([](Bytes& b) {
         // The scheme is followed by its hash, here 0x0004 for SHA-1. RS256 is also an RSASSA
         // algorithm, so the hash alone differs.
         Put16(b, kScheme, tpm::kAlgRsassa);
         Insert(b, kScheme + 2, {0, 0x04});
       }),
       "tpm: pubArea scheme does not match the credential algorithm", K::kMismatch},
      {"scheme RSAPSS with SHA-256 for an RS256 credential", kRsa, edit([](Bytes& b) {
         // The opposite case: 0x000B is SHA-256, which RS256 uses, but the padding scheme differs.
         Put16(b, kScheme, tpm::kAlgRsapss);
         Insert(b, kScheme + 2, {0, 0x0B});
       }),
       "tpm: pubArea scheme does not match the credential algorithm", K::kMismatch},
      {"x coordinate bit", kEcc, edit([](Bytes& b) { b[kEccX + 5] ^= 0x80; }), key_mismatch,
       K::kMismatch},
      {"curve P-384", kEcc, edit([](Bytes& b) { Put16(b, kEccCurve, tpm::kEccNistP384); }),
       "tpm: pubArea curve does not match the credential public key", K::kMismatch},
      {"kdf KDF2 with SHA-256", kEcc, edit([](Bytes& b) {
         // KDF2 carries a hash identifier that the null kdf lacks, so two bytes are inserted to
         // keep the size of x in step.
         Put16(b, kEccKdf, tpm::kAlgKdf2);
         Insert(b, kEccKdf + 2, {0, 0x0B});
       }),
       "tpm: pubArea kdf is not TPM_ALG_NULL", K::kMismatch},
      {"scheme ECDSA with SHA-384 for an ES256 credential", kEcc, edit([](Bytes& b) {
         // 0x000C is SHA-384, while ES256 requires SHA-256. The insertion shifts the curve and
         // everything after it, but the structure stays readable.
         Put16(b, kScheme, tpm::kAlgEcdsa);
         Insert(b, kScheme + 2, {0, 0x0C});
       }),
       "tpm: pubArea scheme does not match the credential algorithm", K::kMismatch},
  });
}

TEST(TpmAttestation, PubAreaIsReadStrictly) {
  using K = ErrorKind;
  auto edit = [](std::function<void(Bytes&)> f) {
    return [f](Registration& r) { EditBytes(r, "pubArea", f); };
  };
  // Fields are read in order, and an error names the one where the bytes ran out: cutting at
  // kRsaKeyBits + 1 leaves one of keyBits' two bytes. A modulus size of 257 is within the limit of
  // 512 and fails for lack of data, while 513 is refused by the limit itself, so limits are
  // checked before the content is fetched. The same holds for an authPolicy of 65535 bytes against
  // 64.
  RunCases({
      {"truncated", kRsa, edit([](Bytes& b) { b.pop_back(); }), "tpm: pubArea: truncated in unique",
       K::kMalformed},
      {"cut inside the parameters", kRsa, edit([](Bytes& b) { b.resize(kRsaKeyBits + 1); }),
       "tpm: pubArea: truncated in keyBits", K::kMalformed},
      {"empty", kRsa, edit([](Bytes& b) { b.clear(); }), "tpm: pubArea: truncated in type",
       K::kMalformed},
      {"trailing byte", kRsa, edit([](Bytes& b) { b.push_back(0); }),
       "tpm: pubArea: trailing bytes after unique", K::kMalformed},
      {"trailing byte after ECC y", kEcc, edit([](Bytes& b) { b.push_back(0); }),
       "tpm: pubArea: trailing bytes after unique", K::kMalformed},
      {"authPolicy size 65535", kRsa, edit([](Bytes& b) { Put16(b, kPolicySize, 0xFFFF); }),
       "tpm: pubArea: authPolicy is longer than 64 bytes", K::kMalformed},
      {"modulus size beyond the buffer", kRsa,
       edit([](Bytes& b) { Put16(b, kRsaModulus - 2, 257); }), "tpm: pubArea: truncated in unique",
       K::kMalformed},
      {"modulus size beyond 4096 bits", kRsa,
       edit([](Bytes& b) { Put16(b, kRsaModulus - 2, 513); }),
       "tpm: pubArea: unique is longer than 512 bytes", K::kMalformed},
      {"type KEYEDHASH", kRsa, edit([](Bytes& b) { Put16(b, kType, 0x0008); }),
       "tpm: pubArea: type 0x0008 is neither TPM_ALG_RSA nor TPM_ALG_ECC", K::kUnsupported},
      {"unknown RSA scheme", kRsa, edit([](Bytes& b) { Put16(b, kScheme, 0x0042); }),
       "tpm: pubArea: scheme 0x0042 is not an RSA scheme", K::kMalformed},
      {"nameAlg SM3", kRsa, edit([](Bytes& b) { Put16(b, kNameAlg, 0x0012); }),
       "tpm: pubArea: nameAlg 0x0012 is not a supported hash", K::kUnsupported},
  });
}

TEST(TpmAttestation, CertInfo) {
  using K = ErrorKind;
  // The same wrapper as for pubArea, applied to certInfo. An edit here also invalidates sig, so
  // the parse errors expected below have to be raised before the signature is checked.
  auto edit = [](std::function<void(Bytes&)> f) {
    return [f](Registration& r) { EditBytes(r, "certInfo", f); };
  };
  const std::string name_mismatch = "tpm: certInfo attested name is not the Name of pubArea";
  const std::string extra_mismatch =
      "tpm: certInfo extraData is not the hash of authData and clientDataHash";
  // A null edit means the vector itself carries the fault. The cut keeps 4 bytes of magic, 2 of
  // type, 36 of qualifiedSigner, 34 of extraData and 10 of clockInfo's 17. The extraData size
  // field is at 4 + 2 + 36 = 42, and 65 is the first value over its limit. RS1 calls for a 20-byte
  // SHA-1 digest, which cannot equal the 32-byte one in the vector.
  RunCases({
      {"magic", "attestation/tpm-rsa-certinfo-magic.json", nullptr,
       "tpm: certInfo magic is not TPM_GENERATED_VALUE", K::kMismatch},
      {"type", "attestation/tpm-rsa-certinfo-type.json", nullptr,
       "tpm: certInfo type is not TPM_ST_ATTEST_CERTIFY", K::kMismatch},
      {"extraData over other bytes", "attestation/tpm-rsa-extradata.json", nullptr, extra_mismatch,
       K::kMismatch},
      {"another client data hash", kRsa, [](Registration& r) { r.client_data_hash[0] ^= 1; },
       extra_mismatch, K::kMismatch},
      // extraData is hashed with alg's hash: under RS1 it would be a SHA-1 digest.
      {"alg RS1 for a SHA-256 extraData", kRsa,
       [](Registration& r) { SetMember(r, "alg", cbor::Value::Integer(-65535)); }, extra_mismatch,
       K::kMismatch},
      {"name of another pubArea", "attestation/tpm-rsa-name.json", nullptr, name_mismatch,
       K::kMismatch},
      {"pubArea nameAlg SHA-1", kRsa,
       [](Registration& r) {
         // A Name is the hash identifier followed by a digest made with that hash, so both parts
         // change although the key does not.
         EditBytes(r, "pubArea", [](Bytes& b) { Put16(b, kNameAlg, tpm::kAlgSha1); });
       },
       name_mismatch, K::kMismatch},
      {"pubArea objectAttributes", kRsa,
       [](Registration& r) {
         // The attributes take bytes 4 to 7 and play no part in the key comparison, so the Name
         // alone reveals the change.
         EditBytes(r, "pubArea", [](Bytes& b) { b[kAttributes + 3] ^= 0x01; });
       },
       name_mismatch, K::kMismatch},
      {"truncated", kRsa, edit([](Bytes& b) { b.pop_back(); }),
       "tpm: certInfo: truncated in attested qualifiedName", K::kMalformed},
      {"trailing byte", kRsa, edit([](Bytes& b) { b.push_back(0); }),
       "tpm: certInfo: trailing bytes after attested qualifiedName", K::kMalformed},
      {"cut inside clockInfo", kRsa, edit([](Bytes& b) { b.resize(4 + 2 + 36 + 34 + 10); }),
       "tpm: certInfo: truncated in clockInfo", K::kMalformed},
      {"extraData size 65", kRsa, edit([](Bytes& b) { Put16(b, 4 + 2 + 36, 65); }),
       "tpm: certInfo: extraData is longer than 64 bytes", K::kMalformed},
  });
}

TEST(TpmAttestation, SignatureAndAikCertificate) {
  using K = ErrorKind;
  // With ES256 the hash is still SHA-256, so extraData matches and the case gets as far as the
  // signature, where the RSA key does not fit. The rows with a null edit use vectors made with a
  // single fault in the AIK certificate; that is a mismatch and not malformed, as the certificate
  // can still be read.
  RunCases({
      {"sig bit", kRsa,
       [](Registration& r) { EditBytes(r, "sig", [](Bytes& b) { b.back() ^= 0x01; }); },
       "tpm: sig does not verify over certInfo with the aikCert key", K::kBadSignature},
      {"real vector with a flipped sig bit", "webauthn/registration-tpm-pywebauthn-neg-1.json",
       nullptr, "tpm: sig does not verify over certInfo with the aikCert key", K::kBadSignature},
      {"ES256 alg for the RSA AIK", kRsa,
       [](Registration& r) { SetMember(r, "alg", cbor::Value::Integer(-7)); },
       "tpm: sig: the key does not fit COSE algorithm ES256", K::kMismatch},
      {"no extended key usage", "attestation/tpm-rsa-aik-no-eku.json", nullptr,
       "tpm: aikCert extended key usage lacks tcg-kp-AIKCertificate (2.23.133.8.3)", K::kMismatch},
      {"CA true", "attestation/tpm-rsa-aik-ca.json", nullptr,
       "tpm: aikCert basic constraints have CA true", K::kMismatch},
      {"no basic constraints", "attestation/tpm-rsa-aik-no-basic-constraints.json", nullptr,
       "tpm: aikCert has no basic constraints", K::kMismatch},
      {"subject", "attestation/tpm-rsa-aik-subject.json", nullptr,
       "tpm: aikCert subject is not empty", K::kMismatch},
      {"no subjectAltName", "attestation/tpm-rsa-aik-no-san.json", nullptr,
       "tpm: aikCert has no subject alternative name", K::kMismatch},
      {"subjectAltName not critical", "attestation/tpm-rsa-aik-san-not-critical.json", nullptr,
       "tpm: aikCert subject alternative name is not critical", K::kMismatch},
      {"subjectAltName without the TPM model", "attestation/tpm-rsa-aik-san-no-model.json", nullptr,
       "tpm: aikCert subject alternative name has no directoryName with the TPM manufacturer, "
       "model and version",
       K::kMismatch},
      {"AAGUID extension of another authenticator", "attestation/tpm-rsa-aik-aaguid.json", nullptr,
       "tpm: aikCert AAGUID extension does not match the authenticator data", K::kMismatch},
      {"expired", kRsa, [](Registration& r) { r.now = ParseRfc3339("2030-01-01T00:00:01Z"); },
       "tpm: x5c item 0: certificate has expired", K::kMismatch},
      {"not yet valid", kRsa, [](Registration& r) { r.now = ParseRfc3339("2024-12-31T23:59:59Z"); },
       "tpm: x5c item 0: certificate is not yet valid", K::kMismatch},
  });
}

// The certificate's own bounds: notAfter is still inside its validity period.
TEST(TpmAttestation, ValidityIncludesBothEnds) {
  // The expiry rows above lie one second outside these two instants and are refused, so together
  // they fix both ends of the period as inclusive.
  for (const char* at : {"2025-01-01T00:00:00Z", "2030-01-01T00:00:00Z"}) {
    SCOPED_TRACE(at);
    // Loaded anew for each instant, so nothing but the clock differs from the stored vector.
    Registration r = Load(kRsa);
    r.now = ParseRfc3339(at);
    const auto result = Verify(r);
    EXPECT_TRUE(result.has_value()) << result.error().text();
  }
}

}  // namespace
}  // namespace corvane::webauthn
