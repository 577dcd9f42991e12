// The "tpm" attestation verifier: the credential key in pubArea, the TPM2_Certify output in
// certInfo, its AIK signature and the AIK certificate.
#include "webauthn/attestation/tpm.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "webauthn/attestation/tpm_structures.h"
#include "webauthn/cose_algorithm.h"
#include "webauthn/cose_key.h"

namespace corvane::webauthn {
namespace {

// Verifies a chain of bindings from the new credential key to the AIK certificate.
// VerifyTpmAttestation matches the credential key with pubArea, hashes pubArea into its Name,
// finds that Name in certInfo, and verifies the AIK's signature over certInfo; extraData ties the
// same certInfo to this registration. CheckPublicArea, CheckCertInfo and tpm::CheckAikCertificate
// each judge one part and hand back the first error. The bindings hold only together, so dropping
// one leaves the others proving nothing about the credential key.
std::unexpected<Error> Mismatch(std::string message) {
  return Fail(std::move(message), ErrorKind::kMismatch);
}

// Sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides. Two empty
// spans are equal without a call, so a null data() is not passed on.
bool SameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// The hash that "alg" signs with, which is also the hash of extraData.
Result<std::vector<std::uint8_t>> DigestForAlg(std::int64_t alg,
                                               std::span<const std::uint8_t> data) {
  // The digests are arrays of different lengths, so each is copied into a vector to give the
  // function one return type; a hashing error passes through.
  auto to_vector = [](const auto& digest) -> Result<std::vector<std::uint8_t>> {
    if (!digest) return std::unexpected(digest.error());
    return std::vector<std::uint8_t>(digest->begin(), digest->end());
  };
  // alg comes from the statement and names the AIK's signature algorithm, which need not be the
  // credential key's. RS256, PS256 and ES256 share a case because only the hash matters here.
  switch (alg) {
    case cose::kRs1: return to_vector(crypto::Sha1(data));
    case cose::kRs256:
    case cose::kPs256:
    case cose::kEs256: return to_vector(crypto::Sha256(data));
    case cose::kRs384:
    case cose::kPs384:
    case cose::kEs384: return to_vector(crypto::Sha384(data));
    case cose::kRs512:
    case cose::kPs512:
    case cose::kEs512: return to_vector(crypto::Sha512(data));
    default:
      return Fail("tpm: alg " + std::to_string(alg) + " is not supported", ErrorKind::kUnsupported);
  }
}

// The TPM signing scheme that a credential's COSE algorithm corresponds to.
tpm::Scheme SchemeForAlg(std::int64_t alg) {
  // Unlike DigestForAlg, this is given the credential key's own algorithm. The hash is part of the
  // pair: PS256 gives RSAPSS with SHA-256, so a key fixed to RSAPSS with SHA-384 does not match
  // it.
  switch (alg) {
    case cose::kRs1: return {tpm::kAlgRsassa, tpm::kAlgSha1};
    case cose::kRs256: return {tpm::kAlgRsassa, tpm::kAlgSha256};
    case cose::kRs384: return {tpm::kAlgRsassa, tpm::kAlgSha384};
    case cose::kRs512: return {tpm::kAlgRsassa, tpm::kAlgSha512};
    case cose::kPs256: return {tpm::kAlgRsapss, tpm::kAlgSha256};
    case cose::kPs384: return {tpm::kAlgRsapss, tpm::kAlgSha384};
    case cose::kPs512: return {tpm::kAlgRsapss, tpm::kAlgSha512};
    case cose::kEs256: return {tpm::kAlgEcdsa, tpm::kAlgSha256};
    case cose::kEs384: return {tpm::kAlgEcdsa, tpm::kAlgSha384};
    case cose::kEs512: return {tpm::kAlgEcdsa, tpm::kAlgSha512};
    default: return {tpm::kAlgError, tpm::kAlgError};
  }
}

// COSE and the TPM number the same curves differently, so the identifier is translated before it
// is compared; 0 marks a COSE curve with no entry here.
std::uint16_t TpmCurveForCose(std::int64_t crv) {
  switch (crv) {
    case cose::kCrvP256: return tpm::kEccNistP256;
    case cose::kCrvP384: return tpm::kEccNistP384;
    case cose::kCrvP521: return tpm::kEccNistP521;
    default: return 0;
  }
}

// Big-endian bytes as an integer; nullopt beyond 64 bits.
std::optional<std::uint64_t> BigEndianValue(std::span<const std::uint8_t> bytes) {
  // A ninth byte would shift the first one out of the 64-bit value. The exponent bytes 01 00 01
  // build up as 1, 256, 65537; an empty span gives 0.
  if (bytes.size() > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// pubArea's parameters and unique against the credential public key: the expected TPMU_PUBLIC_ID
// is built from the COSE key and compared whole.
Status CheckPublicArea(const tpm::PublicArea& area, const CoseKey& key) {
  // PublicArea::Parse lets through just RSA and ECC, so an area that is not RSA is ECC. The test
  // below also ensures that the key pointer dereferenced later is not null.
  const bool rsa = area.type == tpm::kAlgRsa;
  if ((rsa && key.rsa() == nullptr) || (!rsa && key.ec2() == nullptr)) {
    return Mismatch("tpm: pubArea type does not match the credential public key");
  }
  if (area.symmetric != tpm::kAlgNull) {
    return Mismatch("tpm: pubArea symmetric is not TPM_ALG_NULL");
  }
  // A TPM key may leave the scheme open (TPM_ALG_NULL) or fix one; a fixed one must be the
  // scheme the credential says it signs with.
  if (area.scheme.alg != tpm::kAlgNull && area.scheme != SchemeForAlg(key.alg())) {
    return Mismatch("tpm: pubArea scheme does not match the credential algorithm");
  }
  constexpr char kKeyMismatch[] = "tpm: pubArea key does not match the credential public key";
  if (rsa) {
    const RsaKey& cose = *key.rsa();
    const auto& tpm_key = std::get<tpm::RsaPublic>(area.key);
    // The TPM writes 0 for the default exponent 2^16 + 1.
    const std::uint64_t exponent = tpm_key.exponent == 0 ? 65537 : tpm_key.exponent;
    // keyBits counts bits and n() bytes: 2048 bits need a 256-byte modulus. A COSE exponent longer
    // than 8 bytes becomes nullopt, which is unequal to a number. unique includes the modulus's
    // size prefix, so the COSE modulus is marshalled the same way before the comparison.
    if (tpm_key.key_bits != 8 * cose.n().size() || BigEndianValue(cose.e()) != exponent ||
        !SameBytes(area.unique, tpm::MarshalRsaUnique(cose.n()))) {
      return Mismatch(kKeyMismatch);
    }
    return {};
  }
  const Ec2Key& cose = *key.ec2();
  const auto& tpm_key = std::get<tpm::EccPublic>(area.key);
  if (tpm_key.curve != TpmCurveForCose(cose.curve())) {
    return Mismatch("tpm: pubArea curve does not match the credential public key");
  }
  if (tpm_key.kdf.alg != tpm::kAlgNull) {
    return Mismatch("tpm: pubArea kdf is not TPM_ALG_NULL");
  }
  // The coordinates are compared with their size prefixes, so one of another length does not match
  // even if its numeric value is equal.
  if (!SameBytes(area.unique, tpm::MarshalEccUnique(cose.x(), cose.y()))) {
    return Mismatch(kKeyMismatch);
  }
  return {};
}

// Ties certInfo to this registration through extraData and to this key through the attested name.
// The signature over the same bytes is verified only afterwards, by VerifyTpmAttestation, and
// neither check is enough alone.
Status CheckCertInfo(const tpm::Attest& attest, std::span<const std::uint8_t> expected_extra_data,
                     std::span<const std::uint8_t> expected_name) {
  if (attest.magic != tpm::kGeneratedValue) {
    return Mismatch("tpm: certInfo magic is not TPM_GENERATED_VALUE");
  }
  if (attest.type != tpm::kStAttestCertify) {
    return Mismatch("tpm: certInfo type is not TPM_ST_ATTEST_CERTIFY");
  }
  if (!SameBytes(attest.extra_data, expected_extra_data)) {
    return Mismatch("tpm: certInfo extraData is not the hash of authData and clientDataHash");
  }
  // The layout of attested depends on type, so it can be parsed as a certify structure only after
  // the type check above.
  auto certify = tpm::CertifyInfo::Parse(attest.attested);
  if (!certify) return std::unexpected(Wrap("tpm: certInfo: ", certify.error()));
  if (!SameBytes(certify->name, expected_name)) {
    return Mismatch("tpm: certInfo attested name is not the Name of pubArea");
  }
  return {};
}

bool HasAttribute(const std::vector<x509::NameAttribute>& name, std::string_view oid) {
  return std::any_of(name.begin(), name.end(),
                     [&](const x509::NameAttribute& a) { return a.oid == oid; });
}

}  // namespace

namespace tpm {

Status CheckAikCertificate(const x509::Certificate& aik) {
  if (aik.version() != 3) return Mismatch("tpm: aikCert is not version 3");

  auto subject = aik.SubjectAttributes();
  if (!subject) return std::unexpected(Wrap("tpm: aikCert ", subject.error()));
  if (!subject->empty()) return Mismatch("tpm: aikCert subject is not empty");

  auto san = aik.GetSubjectAltName();
  if (!san) return std::unexpected(Wrap("tpm: aikCert ", san.error()));
  if (!san->has_value()) return Mismatch("tpm: aikCert has no subject alternative name");
  const auto extension = aik.FindExtension(x509::kOidSubjectAltName);
  if (!extension || !extension->critical) {
    return Mismatch("tpm: aikCert subject alternative name is not critical");
  }
  const auto& names = (*san)->directory_names;
  // All three attributes must stand in one directoryName: a manufacturer in one name and a model
  // in another do not add up. With no directoryName at all the result is false.
  const bool described = std::any_of(names.begin(), names.end(), [](const auto& name) {
    return HasAttribute(name, kOidTpmManufacturer) && HasAttribute(name, kOidTpmModel) &&
           HasAttribute(name, kOidTpmVersion);
  });
  if (!described) {
    return Mismatch(
        "tpm: aikCert subject alternative name has no directoryName with the TPM manufacturer, "
        "model and version");
  }

  auto usages = aik.ExtendedKeyUsages();
  if (!usages) return std::unexpected(Wrap("tpm: aikCert ", usages.error()));
  // The purpose need not be the only one; other usages beside it are accepted.
  if (std::find(usages->begin(), usages->end(), kOidAikCertificate) == usages->end()) {
    return Mismatch("tpm: aikCert extended key usage lacks tcg-kp-AIKCertificate (2.23.133.8.3)");
  }

  auto constraints = aik.GetBasicConstraints();
  if (!constraints) return std::unexpected(Wrap("tpm: aikCert ", constraints.error()));
  // A missing extension is refused here, although a certificate without it is not a CA: the TPM
  // rules ask for the extension itself.
  if (!constraints->has_value()) return Mismatch("tpm: aikCert has no basic constraints");
  if ((*constraints)->ca) return Mismatch("tpm: aikCert basic constraints have CA true");
  return {};
}

}  // namespace tpm

// The structures are parsed and compared before the AIK's signature is verified, so nothing taken
// from them may be relied on until the function has returned success. The order also decides which
// error a statement with several faults gets.
Status VerifyTpmAttestation(const AttestationInput& input) {
  const cbor::Value& statement = input.statement;
  auto ver = statement.GetText("ver");
  if (!ver) return std::unexpected(Wrap("tpm: ", ver.error()));
  if (*ver != "2.0") return Fail("tpm: ver is not \"2.0\"", ErrorKind::kUnsupported);
  if (statement.Find("ecdaaKeyId") != nullptr) {
    return Fail("tpm: ECDAA attestation (ecdaaKeyId) is not supported", ErrorKind::kUnsupported);
  }
  auto alg = statement.GetInteger("alg");
  if (!alg) return std::unexpected(Wrap("tpm: ", alg.error()));
  auto x5c_value = statement.Get("x5c");
  if (!x5c_value) return std::unexpected(Wrap("tpm: ", x5c_value.error()));
  auto sig = statement.GetBytes("sig");
  if (!sig) return std::unexpected(Wrap("tpm: ", sig.error()));
  auto cert_info = statement.GetBytes("certInfo");
  if (!cert_info) return std::unexpected(Wrap("tpm: ", cert_info.error()));
  auto pub_area = statement.GetBytes("pubArea");
  if (!pub_area) return std::unexpected(Wrap("tpm: ", pub_area.error()));

  const auto& credential = input.auth_data.attested_credential;
  if (!credential) {
    return Fail("tpm: authenticator data has no attested credential data", ErrorKind::kMalformed);
  }
  auto credential_key = CoseKey::Parse(credential->public_key);
  if (!credential_key) {
    return std::unexpected(Wrap("tpm: credential public key: ", credential_key.error()));
  }

  // The AIK does not sign these joined bytes directly: it signs certInfo, whose extraData must
  // hold their hash.
  std::vector<std::uint8_t> signed_data(input.auth_data.raw);
  signed_data.insert(signed_data.end(), input.client_data_hash.begin(),
                     input.client_data_hash.end());
  auto extra_data = DigestForAlg(*alg, signed_data);
  if (!extra_data) return std::unexpected(extra_data.error());

  auto area = tpm::PublicArea::Parse(*pub_area);
  if (!area) return std::unexpected(Wrap("tpm: pubArea: ", area.error()));
  if (auto key = CheckPublicArea(*area, *credential_key); !key) {
    return std::unexpected(key.error());
  }
  // The Name is hashed over pubArea as received, not over a re-marshalled copy, so it also covers
  // fields that the parser steps over or that no check looks at.
  auto name = tpm::ObjectName(area->name_alg, *pub_area);
  if (!name) return std::unexpected(Wrap("tpm: pubArea: ", name.error()));

  auto attest = tpm::Attest::Parse(*cert_info);
  if (!attest) return std::unexpected(Wrap("tpm: certInfo: ", attest.error()));
  if (auto checked = CheckCertInfo(*attest, *extra_data, *name); !checked) {
    return std::unexpected(checked.error());
  }

  auto chain = x509::ParseX5c(**x5c_value);
  if (!chain) return std::unexpected(Wrap("tpm: ", chain.error()));
  const x509::Certificate& aik = chain->front();
  // Here alg applies to the AIK's key. The credential key has served only for the comparison with
  // pubArea and verifies nothing in this format.
  if (auto verified = cose::VerifyWithAlg(aik.public_key(), *alg, *cert_info, *sig); !verified) {
    if (verified.error().kind == ErrorKind::kBadSignature) {
      return Fail("tpm: sig does not verify over certInfo with the aikCert key",
                  ErrorKind::kBadSignature);
    }
    return std::unexpected(Wrap("tpm: sig: ", verified.error()));
  }
  if (auto requirements = tpm::CheckAikCertificate(aik); !requirements) {
    return std::unexpected(requirements.error());
  }
  if (auto aaguid = x509::CheckAaguidExtension(aik, credential->aaguid); !aaguid) {
    return std::unexpected(Wrap("tpm: aikCert ", aaguid.error()));
  }
  // Without a clock in the input the system time is used; one moment serves for the whole chain.
  const auto now = input.clock ? input.clock() : SystemNow();
  if (auto valid = x509::CheckChainValidity(*chain, now); !valid) {
    return std::unexpected(Wrap("tpm: ", valid.error()));
  }
  return {};  // AttCA, trust path x5c: not evaluated here
}

}  // namespace corvane::webauthn
