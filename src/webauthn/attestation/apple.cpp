// The "apple" anonymous attestation statement format (W3C WebAuthn): a per-credential
// certificate binding the credential key to a nonce over the registration.
#include <openssl/crypto.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/digest.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/attestation/der_reader.h"
#include "webauthn/attestation/x509.h"
#include "webauthn/cose_key.h"

namespace corvane::webauthn {
namespace {

// Verifies a registration through its credential certificate instead of through a signature member
// in the statement. The certificate must carry a nonce equal to SHA-256 over the authenticator
// data and client data hash, and its public key must be the credential key being registered.
// Together these two comparisons bind the certificate to this registration. The nonce is unwrapped
// from nested DER by a helper, and errors made here or passed on get the same prefix.
constexpr std::string_view kPrefix = "apple: ";
constexpr std::string_view kOidAppleNonce = "1.2.840.113635.100.8.2";

std::unexpected<Error> Failure(std::string_view text, ErrorKind kind) {
  return Fail(std::string(kPrefix) + std::string(text), kind);
}

std::unexpected<Error> Wrapped(std::string_view context, Error cause) {
  return std::unexpected(Wrap(std::string(kPrefix) + std::string(context), std::move(cause)));
}

// The nonce extension's value: SEQUENCE { [1] EXPLICIT OCTET STRING (the nonce) }.
Result<std::span<const std::uint8_t>> NonceFromExtension(std::span<const std::uint8_t> value) {
  auto sequence = der::ReadWhole(value, der::kSequence);
  if (!sequence) return std::unexpected(sequence.error());
  der::Reader reader(*sequence);
  auto tagged = reader.Next(der::ContextTag(1));
  if (!tagged) return std::unexpected(tagged.error());
  if (auto end = reader.ExpectEnd(); !end) return std::unexpected(end.error());
  return der::ReadWhole(*tagged, der::kOctetString);
}

}  // namespace

Status VerifyAppleAttestation(const AttestationInput& input) {
  const cbor::Value& stmt = input.statement;
  auto members = stmt.AsMap();
  if (!members) return Wrapped("", members.error());
  // Any key other than "x5c", including one that is not text, rejects the statement. An empty map
  // passes this loop and fails at the lookup that follows.
  for (const auto& member : *members) {
    auto name = member.key.AsText();
    if (!name || *name != "x5c")
      return Failure("unexpected statement member", ErrorKind::kMalformed);
  }
  auto x5c = stmt.Get("x5c");
  if (!x5c) return Wrapped("", x5c.error());
  auto chain = x509::ParseX5c(**x5c);
  if (!chain) return Wrapped("", chain.error());
  const x509::Certificate& cred_cert = chain->front();

  // Must be authenticator data, then hash; the reverse order gives a different digest.
  std::vector<std::uint8_t> nonce_input(input.auth_data.raw);
  nonce_input.insert(nonce_input.end(), input.client_data_hash.begin(),
                     input.client_data_hash.end());
  auto nonce = crypto::Sha256(nonce_input);
  if (!nonce) return Wrapped("", nonce.error());

  auto extension = cred_cert.FindExtension(kOidAppleNonce);
  if (!extension)
    return Failure("credential certificate has no nonce extension", ErrorKind::kMismatch);
  auto found = NonceFromExtension(extension->value);
  if (!found) return Wrapped("nonce extension: ", found.error());
  // The size test comes first because the extension may hold an octet string of any length, and
  // CRYPTO_memcmp reads nonce->size() bytes from both sides.
  if (found->size() != nonce->size() ||
      CRYPTO_memcmp(found->data(), nonce->data(), nonce->size()) != 0) {
    return Failure("nonce extension does not match the registration", ErrorKind::kMismatch);
  }

  const auto& credential = input.auth_data.attested_credential;
  if (!credential) {
    return Failure("authenticator data has no attested credential data", ErrorKind::kMalformed);
  }
  auto key = CoseKey::Parse(credential->public_key_raw);
  if (!key) return Wrapped("credential public key: ", key.error());
  // The nonce alone shows which registration the certificate was made for; this comparison shows
  // that it was made for this key.
  if (!key->SamePublicKey(cred_cert.public_key())) {
    return Failure("credential public key does not match the credential certificate",
                   ErrorKind::kMismatch);
  }
  // Covers the whole chain, not just the credential certificate.
  if (auto valid = x509::CheckChainValidity(*chain, input.clock()); !valid) {
    return Wrapped("", valid.error());
  }
  return {};  // Anonymization CA, trust path x5c: not evaluated here
}

}  // namespace corvane::webauthn
