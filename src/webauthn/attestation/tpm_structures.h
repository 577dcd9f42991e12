// The TPM 2.0 structures a "tpm" attestation statement carries (TPM 2.0 Library Part 2:
// TPMT_PUBLIC, TPMS_ATTEST, TPMS_CERTIFY_INFO), read strictly from their big-endian marshalling.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "common/error.h"

namespace corvane::webauthn::tpm {

// TPM_ALG_ID values.
inline constexpr std::uint16_t kAlgError = 0x0000;
inline constexpr std::uint16_t kAlgRsa = 0x0001;
inline constexpr std::uint16_t kAlgSha1 = 0x0004;
inline constexpr std::uint16_t kAlgSha256 = 0x000B;
inline constexpr std::uint16_t kAlgSha384 = 0x000C;
inline constexpr std::uint16_t kAlgSha512 = 0x000D;
inline constexpr std::uint16_t kAlgNull = 0x0010;
inline constexpr std::uint16_t kAlgRsassa = 0x0014;
inline constexpr std::uint16_t kAlgRsaes = 0x0015;
inline constexpr std::uint16_t kAlgRsapss = 0x0016;
inline constexpr std::uint16_t kAlgOaep = 0x0017;
inline constexpr std::uint16_t kAlgEcdsa = 0x0018;
inline constexpr std::uint16_t kAlgEcdh = 0x0019;
inline constexpr std::uint16_t kAlgEcdaa = 0x001A;
inline constexpr std::uint16_t kAlgSm2 = 0x001B;
inline constexpr std::uint16_t kAlgEcschnorr = 0x001C;
inline constexpr std::uint16_t kAlgEcmqv = 0x001D;
inline constexpr std::uint16_t kAlgKdf1Sp800_56a = 0x0020;
inline constexpr std::uint16_t kAlgKdf2 = 0x0021;
inline constexpr std::uint16_t kAlgKdf1Sp800_108 = 0x0022;
inline constexpr std::uint16_t kAlgEcc = 0x0023;

// TPM_ECC_CURVE values.
inline constexpr std::uint16_t kEccNistP256 = 0x0003;
inline constexpr std::uint16_t kEccNistP384 = 0x0004;
inline constexpr std::uint16_t kEccNistP521 = 0x0005;

// TPM_GENERATED_VALUE: 0xff followed by "TCG"; only the TPM itself puts it at the head of a
// structure it signs.
inline constexpr std::uint32_t kGeneratedValue = 0xff544347;
// TPM_ST_ATTEST_CERTIFY: the TPMS_ATTEST that TPM2_Certify produces.
inline constexpr std::uint16_t kStAttestCertify = 0x8017;

// Bounds from the TPM2B definitions: a digest or name is at most a SHA-512 digest plus the
// two-byte algorithm; an RSA modulus at most 4096 bits; an ECC coordinate at most P-521's.
inline constexpr std::size_t kMaxDigestSize = 64;
inline constexpr std::size_t kMaxNameSize = 2 + kMaxDigestSize;
inline constexpr std::size_t kMaxRsaModulusSize = 512;
inline constexpr std::size_t kMaxEccParameterSize = 66;
inline constexpr std::size_t kMaxDataSize = 64;  // TPM2B_DATA: sizeof(TPMT_HA)

// A TPMT_*_SCHEME: the scheme and, for the schemes that take one, the hash (kAlgNull when the
// scheme has none). ECDAA's commit count is read and dropped.
struct Scheme {
  std::uint16_t alg = kAlgNull;
  std::uint16_t hash = kAlgNull;

  friend bool operator==(const Scheme&, const Scheme&) = default;
};

// TPMS_RSA_PARMS after the symmetric and scheme members, with TPM2B_PUBLIC_KEY_RSA.
struct RsaPublic {
  std::uint16_t key_bits = 0;
  std::uint32_t exponent = 0;  // 0 stands for the default exponent, 2^16 + 1
  std::vector<std::uint8_t> modulus;
};

// TPMS_ECC_PARMS after the symmetric and scheme members, with TPMS_ECC_POINT.
struct EccPublic {
  std::uint16_t curve = 0;
  Scheme kdf;
  std::vector<std::uint8_t> x;
  std::vector<std::uint8_t> y;
};

// TPMT_PUBLIC of an RSA or ECC key:
//   type              2   TPM_ALG_RSA or TPM_ALG_ECC
//   nameAlg           2
//   objectAttributes  4
//   authPolicy        2 + n   TPM2B_DIGEST
//   parameters            symmetric (2, or 6 when not TPM_ALG_NULL), scheme (2, 4 or 6), then
//                         RSA: keyBits 2, exponent 4;  ECC: curveID 2, kdf (2 or 4)
//   unique                RSA: TPM2B modulus;  ECC: TPM2B x, TPM2B y
// and nothing after it.
struct PublicArea {
  std::uint16_t type = 0;
  std::uint16_t name_alg = 0;
  std::uint32_t object_attributes = 0;
  std::vector<std::uint8_t> auth_policy;
  std::uint16_t symmetric =
      kAlgNull;  // the TPMT_SYM_DEF_OBJECT algorithm; key size and mode dropped
  Scheme scheme;
  std::variant<RsaPublic, EccPublic> key;
  // TPMU_PUBLIC_ID exactly as marshalled, for whole comparison with an expected key.
  std::vector<std::uint8_t> unique;

  // kMalformed for a truncated structure, a size over its bound, trailing bytes, or a scheme
  // whose layout is unknown; kUnsupported for a type other than RSA and ECC.
  static Result<PublicArea> Parse(std::span<const std::uint8_t> data);
};

// TPMS_ATTEST:
//   magic            4
//   type             2
//   qualifiedSigner  2 + n   TPM2B_NAME
//   extraData        2 + n   TPM2B_DATA
//   clockInfo       17       clock 8, resetCount 4, restartCount 4, safe 1
//   firmwareVersion  8
//   attested             TPMU_ATTEST, selected by type: the rest of the structure
struct Attest {
  std::uint32_t magic = 0;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> qualified_signer;
  std::vector<std::uint8_t> extra_data;
  std::vector<std::uint8_t> attested;

  // kMalformed for a truncated structure or a size over its bound. The union is kept whole:
  // its layout depends on type, which the caller checks first.
  static Result<Attest> Parse(std::span<const std::uint8_t> data);
};

// TPMS_CERTIFY_INFO: name (TPM2B_NAME), qualifiedName (TPM2B_NAME), nothing after them.
struct CertifyInfo {
  std::vector<std::uint8_t> name;
  std::vector<std::uint8_t> qualified_name;

  static Result<CertifyInfo> Parse(std::span<const std::uint8_t> data);
};

// The Name of an object (TPM 2.0 Library Part 1, "Names"): nameAlg as two big-endian bytes,
// then the nameAlg digest of the marshalled TPMT_PUBLIC. kUnsupported for a nameAlg other than
// SHA-1, SHA-256, SHA-384 and SHA-512.
Result<std::vector<std::uint8_t>> ObjectName(std::uint16_t name_alg,
                                             std::span<const std::uint8_t> public_area);

// TPMU_PUBLIC_ID marshalled as a TPM would for the given key material: a TPM2B modulus, or a
// TPM2B x followed by a TPM2B y. Sizes beyond 16 bits are the caller's bug.
std::vector<std::uint8_t> MarshalRsaUnique(std::span<const std::uint8_t> modulus);
std::vector<std::uint8_t> MarshalEccUnique(std::span<const std::uint8_t> x,
                                           std::span<const std::uint8_t> y);

}  // namespace corvane::webauthn::tpm
