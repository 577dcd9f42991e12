// X.509 certificates over OpenSSL and the x5c array reader.
#include "webauthn/attestation/x509.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "webauthn/attestation/der_reader.h"

namespace corvane::webauthn::x509 {
namespace {

// OpenSSL objects only this file creates; crypto/ossl.h holds the handles shared across modules.
struct LocalFree {
  // The overload is picked by pointer type, so one stateless deleter serves both aliases below.
  void operator()(GENERAL_NAMES* p) const noexcept { GENERAL_NAMES_free(p); }
  // Memory that OpenSSL allocates has to go back through OPENSSL_free; delete or free would pair
  // it with the wrong allocator.
  void operator()(unsigned char* p) const noexcept { OPENSSL_free(p); }
};
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, LocalFree>;
using OsslBytesPtr = std::unique_ptr<unsigned char, LocalFree>;

Error Malformed(std::string text) { return MakeError(std::move(text), ErrorKind::kMalformed); }

// Dotted text of an OID, never a short or long name: callers compare against dotted constants.
std::string OidText(const ASN1_OBJECT* obj) {
  const int n = OBJ_obj2txt(nullptr, 0, obj, 1);
  // A failed conversion gives an empty string rather than an error. In Certificate::Parse two such
  // extensions would compare equal and count as duplicates.
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  OBJ_obj2txt(text.data(), n + 1, obj, 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The result is built from the returned length, not up to a NUL, so a value with an embedded NUL
// keeps all its bytes and cannot pass for its shorter prefix.
Result<std::string> ToUtf8(const ASN1_STRING* s) {
  unsigned char* out = nullptr;
  const int n = ASN1_STRING_to_UTF8(&out, s);
  if (n < 0)
    return std::unexpected(Malformed("certificate name value is not convertible to UTF-8"));
  // Ownership is taken before the string is built, because that allocation may throw and would
  // otherwise leak the buffer.
  OsslBytesPtr owned(out);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// One value that does not convert fails the whole list, so SubjectAttribute can fail because of an
// attribute other than the one it was asked for.
Result<std::vector<NameAttribute>> NameAttributes(const X509_NAME* name) {
  std::vector<NameAttribute> out;
  const int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    auto value = ToUtf8(X509_NAME_ENTRY_get_data(entry));
    if (!value) return std::unexpected(value.error());
    out.push_back({OidText(X509_NAME_ENTRY_get_object(entry)), std::move(*value)});
  }
  return out;
}

std::optional<std::chrono::sys_seconds> ToSeconds(const ASN1_TIME* t) {
  std::tm tm{};
  // The null test has to come first: ASN1_TIME_to_tm treats a null time as the current time and
  // would succeed.
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
  using namespace std::chrono;
  // std::tm counts years from 1900 and months from 0, so tm_year 149 and tm_mon 11 become December
  // 2049. Calendar arithmetic on sys_days keeps the result in UTC, with no dependence on the
  // process time zone.
  const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                            day{static_cast<unsigned>(tm.tm_mday)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

}  // namespace

Result<Certificate> Certificate::Parse(std::span<const std::uint8_t> der) {
  if (der.empty()) return std::unexpected(Malformed("certificate is empty"));
  if (der.size() > kMaxCertificateSize) {
    return std::unexpected(
        Malformed("certificate is larger than " + std::to_string(kMaxCertificateSize) + " bytes"));
  }
  // d2i_X509 advances the pointer it is given past what it consumed, so it gets a copy; the
  // comparison with the end of the input below relies on this. The size cap above also keeps the
  // cast to long in range.
  const unsigned char* p = der.data();
  crypto::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return std::unexpected(Malformed("certificate does not parse"));
  if (p != der.data() + der.size())
    return std::unexpected(Malformed("trailing bytes after the certificate"));
  // Only duplicates are refused here, not extensions that fail to decode: real TPM
  // certificates carry malformed authority key identifiers and policies, which no format
  // reads. What a format reads is decoded strictly when it asks.
  const int extension_count = X509_get_ext_count(cert.get());
  std::vector<std::string> oids;
  oids.reserve(static_cast<std::size_t>(std::max(extension_count, 0)));
  for (int i = 0; i < extension_count; ++i) {
    oids.push_back(OidText(X509_EXTENSION_get_object(X509_get_ext(cert.get(), i))));
  }
  // Sorting places equal OIDs next to each other, which is what adjacent_find needs to see every
  // repeat. FindExtension relies on this check when it stops at its first match.
  std::sort(oids.begin(), oids.end());
  if (std::adjacent_find(oids.begin(), oids.end()) != oids.end()) {
    return std::unexpected(Malformed("certificate has a duplicated extension"));
  }
  auto not_before = ToSeconds(X509_get0_notBefore(cert.get()));
  auto not_after = ToSeconds(X509_get0_notAfter(cert.get()));
  if (!not_before || !not_after)
    return std::unexpected(Malformed("certificate validity does not parse"));
  // Refusing a key that cannot be loaded here is what lets public_key() promise a non-null result
  // later.
  if (X509_get0_pubkey(cert.get()) == nullptr) {
    return Fail("certificate public key is not supported", ErrorKind::kUnsupported);
  }
  // The input bytes are copied, so the certificate does not depend on the caller's buffer after
  // parsing.
  return Certificate(std::move(cert), std::vector<std::uint8_t>(der.begin(), der.end()),
                     *not_before, *not_after);
}

// X.509 encodes v1 as 0 and v3 as 2, hence the plus one.
int Certificate::version() const { return static_cast<int>(X509_get_version(cert_.get())) + 1; }

Result<std::vector<NameAttribute>> Certificate::SubjectAttributes() const {
  return NameAttributes(X509_get_subject_name(cert_.get()));
}

Result<std::optional<std::string>> Certificate::SubjectAttribute(std::string_view oid) const {
  auto attributes = SubjectAttributes();
  if (!attributes) return std::unexpected(attributes.error());
  std::optional<std::string> found;
  for (auto& attribute : *attributes) {
    if (attribute.oid != oid) continue;
    // The scan goes on after a match so that a second attribute of the same type is reported
    // instead of silently losing to the first.
    if (found) {
      return std::unexpected(
          Malformed("certificate subject has more than one " + std::string(oid)));
    }
    found = std::move(attribute.value);
  }
  return found;
}

std::optional<Extension> Certificate::FindExtension(std::string_view oid) const {
  const int count = X509_get_ext_count(cert_.get());
  for (int i = 0; i < count; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert_.get(), i);
    if (OidText(X509_EXTENSION_get_object(ext)) != oid) continue;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    // The span borrows the bytes held inside the parsed certificate; nothing is copied.
    return Extension{
        X509_EXTENSION_get_critical(ext) == 1,
        {ASN1_STRING_get0_data(data), static_cast<std::size_t>(ASN1_STRING_length(data))}};
  }
  return std::nullopt;
}

Result<std::optional<BasicConstraints>> Certificate::GetBasicConstraints() const {
  auto ext = FindExtension(kOidBasicConstraints);
  // Absent and empty differ: no extension gives nullopt, while an empty SEQUENCE gives a value
  // with ca false and no path_length.
  if (!ext) return std::nullopt;
  // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
  auto seq = der::ReadWhole(ext->value, der::kSequence);
  if (!seq) return std::unexpected(Wrap("basic constraints: ", seq.error()));
  der::Reader reader(*seq);
  BasicConstraints bc;
  auto ca = reader.Optional(der::kBoolean);
  if (!ca) return std::unexpected(Wrap("basic constraints: ", ca.error()));
  if (*ca) {
    // An explicit FALSE is not DER (DEFAULT values are omitted) but common in attestation
    // certificates, so any valid BOOLEAN is taken.
    auto value = der::DecodeBoolean(**ca);
    if (!value) return std::unexpected(Wrap("basic constraints: ", value.error()));
    bc.ca = *value;
  }
  auto path = reader.Optional(der::kInteger);
  if (!path) return std::unexpected(Wrap("basic constraints: ", path.error()));
  if (*path) {
    auto value = der::DecodeInteger(**path);
    if (!value) return std::unexpected(Wrap("basic constraints: ", value.error()));
    bc.path_length = *value;
  }
  // The fields are read in their fixed order, so anything left over, such as a cA placed after the
  // path length, ends up here and is refused.
  if (auto end = reader.ExpectEnd(); !end)
    return std::unexpected(Wrap("basic constraints: ", end.error()));
  return bc;
}

Result<std::vector<std::string>> Certificate::ExtendedKeyUsages() const {
  std::vector<std::string> out;
  auto ext = FindExtension(kOidExtendedKeyUsage);
  if (!ext) return out;
  // ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId (an OBJECT IDENTIFIER)
  auto seq = der::ReadWhole(ext->value, der::kSequence);
  if (!seq) return std::unexpected(Wrap("extended key usage: ", seq.error()));
  der::Reader reader(*seq);
  while (!reader.empty()) {
    auto oid = reader.Next(der::kObjectIdentifier);
    if (!oid) return std::unexpected(Wrap("extended key usage: ", oid.error()));
    auto text = der::DecodeObjectIdentifier(*oid);
    if (!text) return std::unexpected(Wrap("extended key usage: ", text.error()));
    out.push_back(std::move(*text));
  }
  // A present but empty list is an error, so an empty result tells the caller that the extension
  // is absent.
  if (out.empty()) return std::unexpected(Malformed("extended key usage: empty"));
  return out;
}

Result<std::optional<SubjectAltName>> Certificate::GetSubjectAltName() const {
  // X509_get_ext_d2i returns null both for an absent extension and for one that does not decode.
  // Ruling out absence first leaves a null below with one meaning: malformed.
  if (!FindExtension(kOidSubjectAltName)) return std::nullopt;
  int critical = 0;
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert_.get(), NID_subject_alt_name, &critical, nullptr)));
  if (!names) return std::unexpected(Malformed("subject alternative name does not parse"));
  SubjectAltName san;
  const int count = sk_GENERAL_NAME_num(names.get());
  for (int i = 0; i < count; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    int type = 0;
    // The value still belongs to names, and type decides what it points to, so each cast below is
    // valid only in its own branch.
    void* value = GENERAL_NAME_get0_value(name, &type);
    if (type == GEN_DIRNAME) {
      auto attributes = NameAttributes(static_cast<const X509_NAME*>(value));
      if (!attributes)
        return std::unexpected(Wrap("subject alternative name: ", attributes.error()));
      san.directory_names.push_back(std::move(*attributes));
    } else if (type == GEN_DNS) {
      auto dns = ToUtf8(static_cast<const ASN1_STRING*>(value));
      if (!dns) return std::unexpected(Wrap("subject alternative name: ", dns.error()));
      san.dns_names.push_back(std::move(*dns));
    } else {
      // Other kinds are counted, not refused: one directoryName and two URIs give one entry in
      // directory_names and other_names 2.
      ++san.other_names;
    }
  }
  return san;
}

EVP_PKEY* Certificate::public_key() const { return X509_get0_pubkey(cert_.get()); }

Status Certificate::CheckValidity(std::chrono::system_clock::time_point now) const {
  // Rounding down keeps the last second fully valid: with notAfter 12:00:00, a now of 12:00:00.9
  // still passes and 12:00:01 fails. Comparing in seconds also avoids converting far-off dates to
  // the clock's finer unit, where they could overflow.
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  if (second < not_before_) return Fail("certificate is not yet valid", ErrorKind::kMismatch);
  if (second > not_after_) return Fail("certificate has expired", ErrorKind::kMismatch);
  return {};
}

// All or nothing: the first bad item discards the certificates already parsed. The count is
// checked before any parsing, so with the per-certificate cap at most 10 times 16 KiB of DER is
// decoded.
Result<std::vector<Certificate>> ParseX5c(const cbor::Value& x5c) {
  auto items = x5c.AsArray();
  if (!items) return std::unexpected(Malformed("x5c must be an array"));
  if (items->empty()) return std::unexpected(Malformed("x5c is empty"));
  if (items->size() > kMaxChainLength) {
    return std::unexpected(
        Malformed("x5c has more than " + std::to_string(kMaxChainLength) + " certificates"));
  }
  std::vector<Certificate> chain;
  chain.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const std::string where = "x5c item " + std::to_string(i);
    auto der = (*items)[i].AsBytes();
    if (!der) return std::unexpected(Malformed(where + " is not a byte string"));
    auto cert = Certificate::Parse(*der);
    if (!cert) return std::unexpected(Wrap(where + ": ", cert.error()));
    chain.push_back(std::move(*cert));
  }
  return chain;
}

// Stops at the first failure, with a zero-based index matching ParseX5c's texts. An empty chain
// succeeds, though ParseX5c never returns one.
Status CheckChainValidity(std::span<const Certificate> chain,
                          std::chrono::system_clock::time_point now) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (auto valid = chain[i].CheckValidity(now); !valid) {
      return std::unexpected(Wrap("x5c item " + std::to_string(i) + ": ", valid.error()));
    }
  }
  return {};
}

Status CheckAaguidExtension(const Certificate& cert, std::span<const std::uint8_t, 16> aaguid) {
  auto ext = cert.FindExtension(kOidFidoGenCeAaguid);
  if (!ext) return {};
  auto value = der::ReadWhole(ext->value, der::kOctetString);
  // The length must be settled before the comparison below, which reads 16 bytes from both sides.
  // Since this precedes the criticality test, an extension that is both misshapen and critical is
  // reported as malformed.
  if (!value || value->size() != aaguid.size()) {
    return Fail("AAGUID extension is not a 16-byte OCTET STRING", ErrorKind::kMalformed);
  }
  if (ext->critical) return Fail("AAGUID extension must not be critical", ErrorKind::kMismatch);
  // CRYPTO_memcmp returns 0 for equal bytes and gives no ordering, so only the test against zero
  // has meaning.
  if (CRYPTO_memcmp(value->data(), aaguid.data(), aaguid.size()) != 0) {
    return Fail("AAGUID extension does not match the authenticator data", ErrorKind::kMismatch);
  }
  return {};
}

}  // namespace corvane::webauthn::x509
