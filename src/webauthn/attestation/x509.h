// What the attestation formats read from X.509 certificates (RFC 5280) and their extensions:
// an owning certificate type over OpenSSL and an x5c array reader.
//
// Error texts carry no format prefix; a format wraps them (Wrap("packed: ", error)).
// Spans and pointers returned by a Certificate point into it and live as long as it does.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crypto/ossl.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn::x509 {

// Bounds on what an authenticator may send. Real attestation certificates are 0.5 to 2 KiB
// and real chains at most 5 long; the caps leave room and stop memory attacks.
inline constexpr std::size_t kMaxCertificateSize = 16 * 1024;
inline constexpr std::size_t kMaxChainLength = 10;

// Attribute types (RFC 5280 appendix A, X.520) as dotted OIDs.
inline constexpr std::string_view kOidCountryName = "2.5.4.6";
inline constexpr std::string_view kOidOrganizationName = "2.5.4.10";
inline constexpr std::string_view kOidOrganizationalUnitName = "2.5.4.11";
inline constexpr std::string_view kOidCommonName = "2.5.4.3";
// Extensions.
inline constexpr std::string_view kOidBasicConstraints = "2.5.29.19";
inline constexpr std::string_view kOidSubjectAltName = "2.5.29.17";
inline constexpr std::string_view kOidExtendedKeyUsage = "2.5.29.37";
inline constexpr std::string_view kOidFidoGenCeAaguid = "1.3.6.1.4.1.45724.1.1.4";

// One AttributeTypeAndValue of a Name: the type as a dotted OID, the value as UTF-8 (OpenSSL
// converts PrintableString, BMPString, ... to UTF-8).
struct NameAttribute {
  std::string oid;
  std::string value;
};

struct Extension {
  bool critical = false;
  std::span<const std::uint8_t> value;  // the content of extnValue: the extension's DER value
};

struct BasicConstraints {
  bool ca = false;
  std::optional<std::int64_t> path_length;  // pathLenConstraint when present
};

// The general names of a subjectAltName extension that the formats read.
struct SubjectAltName {
  // Every directoryName, each its attributes in order (RDNs flattened). The TPM EK profile
  // puts the TPM manufacturer, model and version here (2.23.133.2.1, .2, .3).
  std::vector<std::vector<NameAttribute>> directory_names;
  std::vector<std::string> dns_names;
  // How many general names of other kinds (rfc822Name, URI, otherName, ...) were skipped.
  std::size_t other_names = 0;
};

class Certificate {
 public:
  // One DER certificate spanning the whole input. Errors (kMalformed unless noted):
  //   "certificate is empty", "certificate is larger than 16384 bytes",
  //   "certificate does not parse", "trailing bytes after the certificate",
  //   "certificate has a duplicated extension" (RFC 5280 allows each extension once; an
  //   extension's value is only decoded when asked for, by the accessors below),
  //   "certificate validity does not parse",
  //   "certificate public key is not supported" (kUnsupported: OpenSSL cannot load it).
  static Result<Certificate> Parse(std::span<const std::uint8_t> der);

  Certificate(Certificate&&) noexcept = default;
  Certificate& operator=(Certificate&&) noexcept = default;

  // The DER encoding as it was parsed.
  std::span<const std::uint8_t> der() const { return der_; }
  // Borrowed handle, for OpenSSL calls this header does not wrap.
  X509* get() const { return cert_.get(); }

  // 1, 2 or 3 (the encoded value plus one).
  int version() const;

  // The subject's attributes in order.
  Result<std::vector<NameAttribute>> SubjectAttributes() const;
  // The subject attribute of type `oid` (a kOid* constant or any dotted OID): nullopt when
  // absent; kMalformed "certificate subject has more than one <oid>" when repeated, and when
  // the value cannot be converted to UTF-8.
  Result<std::optional<std::string>> SubjectAttribute(std::string_view oid) const;

  // The extension with dotted OID `oid`, or nullopt when the certificate has none.
  std::optional<Extension> FindExtension(std::string_view oid) const;
  // Basic constraints, or nullopt when the extension is absent.
  Result<std::optional<BasicConstraints>> GetBasicConstraints() const;
  // The extended key usage purposes as dotted OIDs; empty when the extension is absent.
  Result<std::vector<std::string>> ExtendedKeyUsages() const;
  // The subjectAltName's names, or nullopt when the extension is absent. Its criticality is
  // FindExtension(kOidSubjectAltName)->critical.
  Result<std::optional<SubjectAltName>> GetSubjectAltName() const;

  // The subject public key; never null. Owned by the certificate. Not const in OpenSSL's
  // eyes only because its verify interfaces take a non-const key.
  EVP_PKEY* public_key() const;

  // In seconds: real certificates say notAfter 9999-12-31 or 3024-01-01, which a
  // system_clock::time_point (nanoseconds, about +-292 years) cannot hold.
  std::chrono::sys_seconds not_before() const { return not_before_; }
  std::chrono::sys_seconds not_after() const { return not_after_; }
  // notBefore <= now <= notAfter to the second (RFC 5280 4.1.2.5: both ends inclusive).
  // Errors (kMismatch): "certificate is not yet valid", "certificate has expired".
  Status CheckValidity(std::chrono::system_clock::time_point now) const;

 private:
  Certificate(crypto::X509Ptr cert, std::vector<std::uint8_t> der,
              std::chrono::sys_seconds not_before, std::chrono::sys_seconds not_after)
      : cert_(std::move(cert)),
        der_(std::move(der)),
        not_before_(not_before),
        not_after_(not_after) {}

  crypto::X509Ptr cert_;
  std::vector<std::uint8_t> der_;
  std::chrono::sys_seconds not_before_;
  std::chrono::sys_seconds not_after_;
};

// A statement's "x5c" member: a non-empty array of at most kMaxChainLength byte strings, each
// one certificate (Certificate::Parse), leaf first. Errors (kMalformed):
//   "x5c must be an array", "x5c is empty", "x5c has more than 10 certificates",
//   "x5c item <i> is not a byte string", "x5c item <i>: <Certificate::Parse's text>".
Result<std::vector<Certificate>> ParseX5c(const cbor::Value& x5c);

// CheckValidity for each certificate, failing with "x5c item <i>: <text>" for the first
// that is not valid at `now`.
Status CheckChainValidity(std::span<const Certificate> chain,
                          std::chrono::system_clock::time_point now);

// The id-fido-gen-ce-aaguid rule shared by packed and tpm: when `cert` has the extension
// 1.3.6.1.4.1.45724.1.1.4, it must not be critical and its value, an OCTET STRING, must equal
// `aaguid`. Absent is fine. Errors: "AAGUID extension is not a 16-byte OCTET STRING"
// (kMalformed), "AAGUID extension must not be critical", "AAGUID extension does not match
// the authenticator data" (kMismatch).
Status CheckAaguidExtension(const Certificate& cert, std::span<const std::uint8_t, 16> aaguid);

}  // namespace corvane::webauthn::x509
