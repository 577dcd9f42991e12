// The X.509 helpers the attestation formats share.
#include "webauthn/attestation/x509.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vectors.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using std::chrono::sys_days;
using std::chrono::system_clock;

using test_support::FixtureFiles;
using test_support::ReadFixture;
using testing::FixtureCertificate;
using testing::FromBase64Url;

// Runs the X.509 helpers over stored certificates and compares the fields they read, the errors
// they give and the chains they accept with fixed values. Tests that need a parsed certificate go
// through ParseFixture, which throws with the fixture's name when parsing fails, so the test ends
// there and does not read from an empty result. Tests of rejection call Certificate::Parse or
// ParseX5c directly, because there the error is what is compared. The tests share no state and can
// run in any order.
x509::Certificate ParseFixture(const std::string& name) {
  auto cert = x509::Certificate::Parse(FixtureCertificate(name));
  if (!cert) throw std::runtime_error(name + ": " + cert.error().text());
  return std::move(*cert);
}

// --- Certificate ---

TEST(Certificate, ReadsWhatTheFormatsNeed) {
  const x509::Certificate cert = ParseFixture("tpm-style");
  EXPECT_EQ(cert.version(), 3);
  EXPECT_TRUE(cert.SubjectAttributes()->empty());
  // Two layers: the outer result says whether the subject could be read, the inner optional
  // whether the attribute is in it. Absence is a success holding nothing, not an error.
  EXPECT_FALSE(cert.SubjectAttribute(x509::kOidCommonName)->has_value());
  EXPECT_EQ(EVP_PKEY_get_base_id(cert.public_key()), EVP_PKEY_EC);
  EXPECT_EQ(cert.not_before(), sys_days{std::chrono::January / 1 / 2024});
  EXPECT_EQ(cert.not_after(), sys_days{std::chrono::January / 1 / 2034});

  auto bc = cert.GetBasicConstraints();
  // Both layers must hold before (*bc)-> below; ASSERT ends the test here, where EXPECT would go
  // on to dereference an empty optional.
  ASSERT_TRUE(bc.has_value() && bc->has_value());
  EXPECT_FALSE((*bc)->ca);
  EXPECT_FALSE((*bc)->path_length.has_value());

  EXPECT_EQ(*cert.ExtendedKeyUsages(), std::vector<std::string>{"2.23.133.8.3"});

  auto san_ext = cert.FindExtension(x509::kOidSubjectAltName);
  ASSERT_TRUE(san_ext.has_value());
  EXPECT_TRUE(san_ext->critical);
  auto san = cert.GetSubjectAltName();
  // The message asks for error() only when san itself failed; a SAN that is merely absent fails
  // with an empty message.
  ASSERT_TRUE(san.has_value() && san->has_value()) << (san ? "" : san.error().text());
  ASSERT_EQ((*san)->directory_names.size(), 1u);
  const auto& dir = (*san)->directory_names[0];
  ASSERT_EQ(dir.size(), 3u);
  EXPECT_EQ(dir[0].oid, "2.23.133.2.1");
  EXPECT_EQ(dir[0].value, "id:414D4400");
  EXPECT_EQ(dir[1].oid, "2.23.133.2.2");
  EXPECT_EQ(dir[1].value, "Example Model");
  EXPECT_EQ(dir[2].oid, "2.23.133.2.3");
  EXPECT_EQ(dir[2].value, "id:00010002");
  EXPECT_EQ((*san)->dns_names, std::vector<std::string>{"tpm.example.org"});
  EXPECT_EQ((*san)->other_names, 1u);  // the URI

  auto aaguid_ext = cert.FindExtension(x509::kOidFidoGenCeAaguid);
  ASSERT_TRUE(aaguid_ext.has_value());
  EXPECT_FALSE(aaguid_ext->critical);
  // The value still carries its inner DER header: one tag byte and one length byte before the 16
  // AAGUID bytes make 18.
  EXPECT_EQ(aaguid_ext->value.size(), 18u);  // OCTET STRING of 16
  EXPECT_FALSE(cert.FindExtension("1.2.840.113635.100.8.2").has_value());
}

TEST(Certificate, AbsentExtensionsAndCaConstraints) {
  const x509::Certificate ca = ParseFixture("ca-pathlen");
  auto bc = ca.GetBasicConstraints();
  ASSERT_TRUE(bc.has_value() && bc->has_value());
  EXPECT_TRUE((*bc)->ca);
  // An empty optional never equals 2, so this also checks that a path length is present.
  EXPECT_EQ((*bc)->path_length, 2);
  // Absence takes two shapes: a missing SAN is an empty optional, missing key usages are an empty
  // list.
  EXPECT_FALSE(ca.GetSubjectAltName()->has_value());
  EXPECT_TRUE(ca.ExtendedKeyUsages()->empty());
  EXPECT_EQ(**ca.SubjectAttribute(x509::kOidCountryName), "SE");
  EXPECT_EQ(**ca.SubjectAttribute(x509::kOidOrganizationalUnitName), "Authenticator Attestation");
  EXPECT_EQ(**ca.SubjectAttribute(x509::kOidCommonName), "Example Attestation CA");

  const x509::Certificate plain = ParseFixture("p384");
  // No basic constraints at all is kept apart from the "tpm-style" case above, where the extension
  // is present and says ca is false.
  EXPECT_FALSE(plain.GetBasicConstraints()->has_value());
}

TEST(Certificate, RepeatedSubjectAttribute) {
  const x509::Certificate cert = ParseFixture("repeated-ou");
  // The full list keeps both values; only the lookup of a single attribute fails, since it would
  // otherwise have to pick one of them.
  EXPECT_EQ(cert.SubjectAttributes()->size(), 2u);
  auto ou = cert.SubjectAttribute(x509::kOidOrganizationalUnitName);
  ASSERT_FALSE(ou.has_value());
  EXPECT_EQ(ou.error().text(), "certificate subject has more than one 2.5.4.11");
}

TEST(Certificate, ParseRejects) {
  const std::vector<std::uint8_t> good = FixtureCertificate("p384");
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0x00);
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  // The oversized input is 16384 + 1 bytes of 0x30, which is no certificate either, so getting the
  // size message shows that the size is tested before the parse. The duplicated extension is taken
  // as raw bytes because ParseFixture would throw on it.
  const struct {
    const char* name;
    std::vector<std::uint8_t> der;
    const char* error;
  } cases[] = {
      {"empty", {}, "certificate is empty"},
      {"oversized", std::vector<std::uint8_t>(x509::kMaxCertificateSize + 1, 0x30),
       "certificate is larger than 16384 bytes"},
      {"not a certificate", {0x30, 0x03, 0x02, 0x01, 0x00}, "certificate does not parse"},
      {"truncated", truncated, "certificate does not parse"},
      {"trailing byte", trailing, "trailing bytes after the certificate"},
      {"duplicated extension", FixtureCertificate("duplicate-extension"),
       "certificate has a duplicated extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cert = x509::Certificate::Parse(c.der);
    ASSERT_FALSE(cert.has_value());
    EXPECT_EQ(cert.error().text(), c.error);
    EXPECT_EQ(cert.error().kind, ErrorKind::kMalformed);
  }
}

TEST(Certificate, ValidityIsInclusiveToTheSecond) {
  const x509::Certificate cert = ParseFixture("p384");  // 2024-01-01 .. 2034-01-01, midnight
  const system_clock::time_point start = sys_days{std::chrono::January / 1 / 2024};
  const system_clock::time_point end = sys_days{std::chrono::January / 1 / 2034};
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Only whole seconds of the clock count, with the fraction cut off: end + 999 ms is still end
  // and valid, while start - 1 ms falls in the second before start and is refused. Rounding to the
  // nearest second would turn both results around.
  const struct {
    const char* name;
    system_clock::time_point now;
    const char* error;
  } cases[] = {
      {"a second before notBefore", start - seconds(1), "certificate is not yet valid"},
      {"a millisecond before notBefore", start - milliseconds(1), "certificate is not yet valid"},
      {"at notBefore", start, nullptr},
      {"at notAfter", end, nullptr},
      {"within notAfter's second", end + milliseconds(999), nullptr},
      {"a second after notAfter", end + seconds(1), "certificate has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = cert.CheckValidity(c.now);
    if (c.error == nullptr) {
      // The streamed error() is evaluated only if the expectation fails, which is when there is an
      // error to read.
      EXPECT_TRUE(valid.has_value()) << valid.error().text();
    } else {
      ASSERT_FALSE(valid.has_value());
      EXPECT_EQ(valid.error().text(), c.error);
      // A well-formed certificate that does not fit the clock is a mismatch, unlike the kMalformed
      // of the parse errors.
      EXPECT_EQ(valid.error().kind, ErrorKind::kMismatch);
    }
  }
}

TEST(Certificate, AaguidExtension) {
  const x509::Certificate with = ParseFixture("tpm-style");
  const x509::Certificate without = ParseFixture("p384");
  const std::array<std::uint8_t, 16> aaguid = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18,
                                               0x29, 0x3a, 0x4b, 0x5c, 0x6d, 0x7e, 0x8f, 0x90};
  std::array<std::uint8_t, 16> other = aaguid;
  // Flips the lowest bit of the last byte, 0x90 to 0x91, so a comparison that stopped short of
  // byte 16 would miss it.
  other[15] ^= 0x01;
  EXPECT_TRUE(x509::CheckAaguidExtension(with, aaguid).has_value());
  // A certificate without the extension passes whatever AAGUID it is given; the extension is
  // compared only when present.
  EXPECT_TRUE(x509::CheckAaguidExtension(without, other).has_value());
  auto mismatch = x509::CheckAaguidExtension(with, other);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().text(), "AAGUID extension does not match the authenticator data");
  EXPECT_EQ(mismatch.error().kind, ErrorKind::kMismatch);
}

// Every certificate real authenticators sent in the registration vectors, of every format,
// parses: the strictness above must not cost a real device.
TEST(Certificate, ParsesEveryVectorCertificate) {
  std::size_t parsed = 0;
  for (const std::string& file : FixtureFiles("webauthn")) {
    if (!file.starts_with("registration-")) continue;
    const auto json = ReadFixture("webauthn/" + file);
    auto object = cbor::Read(FromBase64Url(json.at("body").at("response").at("attestationObject")));
    ASSERT_TRUE(object.has_value()) << file;
    // A raw pointer, null when the statement has no x5c; such vectors are skipped. Keep object
    // alive for as long as x5c is used.
    const cbor::Value* x5c = (*object->Get("attStmt"))->Find("x5c");
    if (x5c == nullptr) continue;
    auto chain = x509::ParseX5c(*x5c);
    ASSERT_TRUE(chain.has_value()) << file << ": " << chain.error().text();
    for (const auto& cert : *chain) {
      EXPECT_EQ(cert.version(), 3) << file;
      // These check the outer result only: an absent extension passes, one that cannot be read
      // fails.
      EXPECT_TRUE(cert.SubjectAttributes().has_value()) << file;
      EXPECT_TRUE(cert.GetBasicConstraints().has_value()) << file;
      EXPECT_TRUE(cert.ExtendedKeyUsages().has_value()) << file;
      EXPECT_TRUE(cert.GetSubjectAltName().has_value()) << file;
      ++parsed;
    }
  }
  // Without this the test would also pass when no file matched the prefix or no statement had an
  // x5c.
  EXPECT_GT(parsed, 0u);
}

// --- ParseX5c ---

TEST(ParseX5c, Shapes) {
  const std::vector<std::uint8_t> cert = FixtureCertificate("p384");
  const auto array = [](std::vector<cbor::Value> items) {
    return cbor::Value::FromArray(std::move(items));
  };
  const auto certs = [&](std::size_t n) {
    std::vector<cbor::Value> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(cbor::Value::Bytes(cert));
    return items;
  };
  // A good certificate comes first in both lists, so the error has to name the item at fault;
  // items count from zero, hence "item 1" for the second.
  std::vector<cbor::Value> second_not_bytes = certs(1);
  second_not_bytes.push_back(cbor::Value::Text("MIIB"));
  std::vector<cbor::Value> second_empty = certs(1);
  second_empty.push_back(cbor::Value::Bytes({}));

  // Ten and eleven certificates sit on either side of the limit.
  const struct {
    const char* name;
    cbor::Value x5c;
    const char* error;  // nullptr: parses
  } cases[] = {
      {"one", array(certs(1)), nullptr},
      {"ten", array(certs(10)), nullptr},
      {"eleven", array(certs(11)), "x5c has more than 10 certificates"},
      {"empty", array({}), "x5c is empty"},
      {"a byte string", cbor::Value::Bytes(cert), "x5c must be an array"},
      {"item 1 text", array(std::move(second_not_bytes)), "x5c item 1 is not a byte string"},
      {"item 1 empty", array(std::move(second_empty)), "x5c item 1: certificate is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = x509::ParseX5c(c.x5c);
    if (c.error == nullptr) {
      ASSERT_TRUE(chain.has_value()) << chain.error().text();
      EXPECT_EQ(chain->size(), c.x5c.AsArray()->size());
      // The parsed certificate must give back its input DER byte for byte. All items are copies of
      // one certificate, so the order of the chain is not compared here.
      EXPECT_TRUE(std::equal(chain->front().der().begin(), chain->front().der().end(), cert.begin(),
                             cert.end()));
    } else {
      ASSERT_FALSE(chain.has_value());
      EXPECT_EQ(chain.error().text(), c.error);
      // A failure inside one item keeps the parser's own text behind the "x5c item 1: " prefix and
      // is kMalformed like the errors of the array itself.
      EXPECT_EQ(chain.error().kind, ErrorKind::kMalformed);
    }
  }
}

}  // namespace
}  // namespace corvane::webauthn
