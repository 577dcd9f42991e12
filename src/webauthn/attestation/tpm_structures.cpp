// Strict readers of the TPM 2.0 marshalled structures behind "tpm" attestation, and the Name
// computation that binds a TPMS_CERTIFY_INFO to a TPMT_PUBLIC.
#include "webauthn/attestation/tpm_structures.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/digest.h"

namespace corvane::webauthn::tpm {
namespace {

// Reads the big-endian TPM structures behind the attestation and rebuilds the byte strings they
// are compared with. The three Parse methods each run a Cursor over their input, field by field in
// marshalled order, so the reads cannot be reordered, and the first error ends parsing. They check
// layout and sizes, while values such as magic are stored for the caller to judge. Attest::Parse
// leaves its last part raw for CertifyInfo::Parse. PublicArea keeps unique in marshalled form, so
// that it can be compared with what MarshalRsaUnique or MarshalEccUnique builds from another key.
std::unexpected<Error> Malformed(std::string message) {
  return Fail(std::move(message), ErrorKind::kMalformed);
}

// Writes four digits whatever the value: 0x001a is taken four bits at a time from the top, as 0,
// 0, 1, a. shift must be signed, because the loop ends when it reaches -4.
std::string Hex16(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
  return out;
}

// A cursor over one marshalled structure. Every read names the field it reads, so a
// truncation error says where the structure ended too early.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}

  Result<std::uint16_t> U16(std::string_view field) {
    auto bytes = Take(2, field);
    if (!bytes) return std::unexpected(bytes.error());
    return static_cast<std::uint16_t>(((*bytes)[0] << 8) | (*bytes)[1]);
  }

  Result<std::uint32_t> U32(std::string_view field) {
    auto bytes = Take(4, field);
    if (!bytes) return std::unexpected(bytes.error());
    std::uint32_t value = 0;
    for (std::uint8_t b : *bytes) value = (value << 8) | b;
    return value;
  }

  // Skipped bytes must still be present, so a structure that ends inside a field whose value is
  // not kept fails as well.
  Status Skip(std::size_t size, std::string_view field) {
    auto bytes = Take(size, field);
    if (!bytes) return std::unexpected(bytes.error());
    return {};
  }

  // A TPM2B: a 16-bit size, then that many bytes; the size may not exceed `max_size`.
  Result<std::vector<std::uint8_t>> Sized(std::size_t max_size, std::string_view field) {
    auto size = U16(field);
    if (!size) return std::unexpected(size.error());
    // The size is judged before the bytes are taken, so an oversized field is reported as too long
    // even when the data also ends early. A size equal to max_size passes, and a size of 0 gives
    // an empty vector.
    if (*size > max_size) {
      return Malformed(std::string(field) + " is longer than " + std::to_string(max_size) +
                       " bytes");
    }
    auto bytes = Take(*size, field);
    if (!bytes) return std::unexpected(bytes.error());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }

  std::size_t offset() const { return offset_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(offset_); }

  Status ExpectEnd(std::string_view last_field) const {
    if (offset_ != data_.size()) {
      return Malformed("trailing bytes after " + std::string(last_field));
    }
    return {};
  }

 private:
  Result<std::span<const std::uint8_t>> Take(std::size_t size, std::string_view field) {
    // offset_ never exceeds data_.size(), so this subtraction cannot wrap, whereas offset_ + size
    // could. With 10 bytes of data and offset_ at 8, a request for 4 fails because 4 > 2. A failed
    // Take leaves offset_ where it was.
    if (size > data_.size() - offset_) {
      return Malformed("truncated in " + std::string(field));
    }
    auto bytes = data_.subspan(offset_, size);
    offset_ += size;
    return bytes;
  }

  std::span<const std::uint8_t> data_;
  std::size_t offset_ = 0;
};

enum class SchemeKind { kRsa, kEcc, kKdf };

// TPMT_RSA_SCHEME, TPMT_ECC_SCHEME and TPMT_KDF_SCHEME: the selector decides whether a hash
// (and, for ECDAA, a commit count) follows. The TPM only accepts selectors of the family, so an
// unknown one cannot be laid out and is malformed.
Result<Scheme> ReadScheme(Cursor& in, SchemeKind kind, std::string_view field) {
  auto alg = in.U16(field);
  if (!alg) return std::unexpected(alg.error());
  // The hash stays kAlgNull for a selector that carries none, so two schemes can be compared as
  // pairs without an undefined half.
  Scheme scheme{*alg, kAlgNull};
  bool has_hash = false;
  bool has_count = false;
  switch (kind) {
    case SchemeKind::kRsa:
      if (*alg == kAlgRsassa || *alg == kAlgRsapss || *alg == kAlgOaep) {
        has_hash = true;
      } else if (*alg != kAlgNull && *alg != kAlgRsaes) {
        return Malformed(std::string(field) + " " + Hex16(*alg) + " is not an RSA scheme");
      }
      break;
    case SchemeKind::kEcc:
      if (*alg == kAlgEcdsa || *alg == kAlgEcdh || *alg == kAlgSm2 || *alg == kAlgEcschnorr ||
          *alg == kAlgEcmqv) {
        has_hash = true;
      } else if (*alg == kAlgEcdaa) {
        has_hash = has_count = true;
      } else if (*alg != kAlgNull) {
        return Malformed(std::string(field) + " " + Hex16(*alg) + " is not an ECC scheme");
      }
      break;
    case SchemeKind::kKdf: {
      constexpr std::uint16_t kAlgMgf1 = 0x0007;
      if (*alg == kAlgMgf1 || *alg == kAlgKdf1Sp800_56a || *alg == kAlgKdf2 ||
          *alg == kAlgKdf1Sp800_108) {
        has_hash = true;
      } else if (*alg != kAlgNull) {
        return Malformed(std::string(field) + " " + Hex16(*alg) +
                         " is not a key derivation scheme");
      }
      break;
    }
  }
  if (has_hash) {
    auto hash = in.U16(field);
    if (!hash) return std::unexpected(hash.error());
    scheme.hash = *hash;
  }
  // The count is stepped over and not kept, so it takes no part in comparing schemes. It must
  // still be consumed, or the next field would be read two bytes too early.
  if (has_count) {
    if (auto count = in.Skip(2, field); !count) return std::unexpected(count.error());
  }
  return scheme;
}

// The size goes into two bytes, high byte first: 256 bytes of content are preceded by 01 00.
// bytes.size() must not exceed 65535, the largest size the prefix can express.
void AppendSized(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// The algorithm identifier is part of the Name and comes first, high byte before low. With SHA-256
// the Name is 2 + 32 = 34 bytes long.
template <std::size_t N>
std::vector<std::uint8_t> Named(std::uint16_t name_alg, const std::array<std::uint8_t, N>& digest) {
  std::vector<std::uint8_t> name{static_cast<std::uint8_t>(name_alg >> 8),
                                 static_cast<std::uint8_t>(name_alg)};
  name.insert(name.end(), digest.begin(), digest.end());
  return name;
}

}  // namespace

Result<PublicArea> PublicArea::Parse(std::span<const std::uint8_t> data) {
  Cursor in(data);
  PublicArea area;
  auto type = in.U16("type");
  if (!type) return std::unexpected(type.error());
  // type selects the layout of the parameters and of unique, so another type is refused at once,
  // as unsupported rather than malformed.
  if (*type != kAlgRsa && *type != kAlgEcc) {
    return Fail("type " + Hex16(*type) + " is neither TPM_ALG_RSA nor TPM_ALG_ECC",
                ErrorKind::kUnsupported);
  }
  area.type = *type;
  auto name_alg = in.U16("nameAlg");
  if (!name_alg) return std::unexpected(name_alg.error());
  area.name_alg = *name_alg;
  auto attributes = in.U32("objectAttributes");
  if (!attributes) return std::unexpected(attributes.error());
  area.object_attributes = *attributes;
  auto policy = in.Sized(kMaxDigestSize, "authPolicy");
  if (!policy) return std::unexpected(policy.error());
  area.auth_policy = std::move(*policy);

  // TPMT_SYM_DEF_OBJECT: a block cipher adds keyBits and mode.
  auto symmetric = in.U16("symmetric");
  if (!symmetric) return std::unexpected(symmetric.error());
  area.symmetric = *symmetric;
  if (*symmetric != kAlgNull) {
    // These bytes are passed over to reach the scheme. The area still parses, and CheckPublicArea
    // then refuses it for its symmetric value.
    if (auto s = in.Skip(4, "symmetric"); !s) return std::unexpected(s.error());
  }

  // Parameters, then TPMU_PUBLIC_ID, both selected by type.
  std::size_t unique_at = 0;
  if (area.type == kAlgRsa) {
    auto scheme = ReadScheme(in, SchemeKind::kRsa, "scheme");
    if (!scheme) return std::unexpected(scheme.error());
    area.scheme = *scheme;
    RsaPublic rsa;
    auto key_bits = in.U16("keyBits");
    if (!key_bits) return std::unexpected(key_bits.error());
    rsa.key_bits = *key_bits;
    auto exponent = in.U32("exponent");
    if (!exponent) return std::unexpected(exponent.error());
    rsa.exponent = *exponent;
    // The offset is taken before the size prefix is read, so that the slice copied into unique
    // includes the prefix.
    unique_at = in.offset();
    auto modulus = in.Sized(kMaxRsaModulusSize, "unique");
    if (!modulus) return std::unexpected(modulus.error());
    rsa.modulus = std::move(*modulus);
    area.key = std::move(rsa);
  } else {
    auto scheme = ReadScheme(in, SchemeKind::kEcc, "scheme");
    if (!scheme) return std::unexpected(scheme.error());
    area.scheme = *scheme;
    EccPublic ecc;
    auto curve = in.U16("curveID");
    if (!curve) return std::unexpected(curve.error());
    ecc.curve = *curve;
    auto kdf = ReadScheme(in, SchemeKind::kKdf, "kdf");
    if (!kdf) return std::unexpected(kdf.error());
    ecc.kdf = *kdf;
    unique_at = in.offset();
    auto x = in.Sized(kMaxEccParameterSize, "unique x");
    if (!x) return std::unexpected(x.error());
    auto y = in.Sized(kMaxEccParameterSize, "unique y");
    if (!y) return std::unexpected(y.error());
    ecc.x = std::move(*x);
    ecc.y = std::move(*y);
    area.key = std::move(ecc);
  }
  // unique is copied with its size prefixes: 2 + 256 = 258 bytes for a 2048-bit RSA modulus, 2 +
  // 32 + 2 + 32 = 68 for two 32-byte coordinates. Both offsets come from the cursor and so lie
  // inside data.
  area.unique.assign(data.begin() + static_cast<std::ptrdiff_t>(unique_at),
                     data.begin() + static_cast<std::ptrdiff_t>(in.offset()));
  // ObjectName hashes the whole input, so without this check bytes after unique would enter the
  // Name without having been parsed.
  if (auto end = in.ExpectEnd("unique"); !end) return std::unexpected(end.error());
  return area;
}

Result<Attest> Attest::Parse(std::span<const std::uint8_t> data) {
  Cursor in(data);
  Attest attest;
  auto magic = in.U32("magic");
  if (!magic) return std::unexpected(magic.error());
  attest.magic = *magic;
  auto type = in.U16("type");
  if (!type) return std::unexpected(type.error());
  attest.type = *type;
  auto signer = in.Sized(kMaxNameSize, "qualifiedSigner");
  if (!signer) return std::unexpected(signer.error());
  attest.qualified_signer = std::move(*signer);
  auto extra = in.Sized(kMaxDataSize, "extraData");
  if (!extra) return std::unexpected(extra.error());
  attest.extra_data = std::move(*extra);
  if (auto clock = in.Skip(17, "clockInfo"); !clock) return std::unexpected(clock.error());
  if (auto firmware = in.Skip(8, "firmwareVersion"); !firmware) {
    return std::unexpected(firmware.error());
  }
  // The layout of the remainder depends on type, which is not judged here, so it is copied raw and
  // may be empty. Trailing bytes in certInfo therefore come to light only in CertifyInfo::Parse,
  // whose end check covers this remainder.
  const auto attested = in.rest();
  attest.attested.assign(attested.begin(), attested.end());
  return attest;
}

Result<CertifyInfo> CertifyInfo::Parse(std::span<const std::uint8_t> data) {
  Cursor in(data);
  CertifyInfo info;
  auto name = in.Sized(kMaxNameSize, "attested name");
  if (!name) return std::unexpected(name.error());
  info.name = std::move(*name);
  auto qualified = in.Sized(kMaxNameSize, "attested qualifiedName");
  if (!qualified) return std::unexpected(qualified.error());
  info.qualified_name = std::move(*qualified);
  if (auto end = in.ExpectEnd("attested qualifiedName"); !end) return std::unexpected(end.error());
  return info;
}

// name_alg must be the nameAlg held inside public_area, and public_area the complete marshalled
// bytes, or the result is not the Name that the TPM certifies.
Result<std::vector<std::uint8_t>> ObjectName(std::uint16_t name_alg,
                                             std::span<const std::uint8_t> public_area) {
  switch (name_alg) {
    case kAlgSha1: {
      auto digest = crypto::Sha1(public_area);
      if (!digest) return std::unexpected(digest.error());
      return Named(name_alg, *digest);
    }
    case kAlgSha256: {
      auto digest = crypto::Sha256(public_area);
      if (!digest) return std::unexpected(digest.error());
      return Named(name_alg, *digest);
    }
    case kAlgSha384: {
      auto digest = crypto::Sha384(public_area);
      if (!digest) return std::unexpected(digest.error());
      return Named(name_alg, *digest);
    }
    case kAlgSha512: {
      auto digest = crypto::Sha512(public_area);
      if (!digest) return std::unexpected(digest.error());
      return Named(name_alg, *digest);
    }
    // TPM_ALG_NULL as nameAlg ends here too, since it gives no digest to build a Name from.
    default:
      return Fail("nameAlg " + Hex16(name_alg) + " is not a supported hash",
                  ErrorKind::kUnsupported);
  }
}

std::vector<std::uint8_t> MarshalRsaUnique(std::span<const std::uint8_t> modulus) {
  std::vector<std::uint8_t> out;
  AppendSized(out, modulus);
  return out;
}

// x comes first, in the order in which PublicArea::Parse reads the two fields. 32-byte coordinates
// give 00 20, x, 00 20, y; leading zeros are neither added nor removed.
std::vector<std::uint8_t> MarshalEccUnique(std::span<const std::uint8_t> x,
                                           std::span<const std::uint8_t> y) {
  std::vector<std::uint8_t> out;
  AppendSized(out, x);
  AppendSized(out, y);
  return out;
}

}  // namespace corvane::webauthn::tpm
