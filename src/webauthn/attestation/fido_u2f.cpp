// The "fido-u2f" attestation statement format (W3C WebAuthn): a FIDO U2F registration
// signature by a single P-256 attestation certificate.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "webauthn/attestation/attestation.h"
#include "webauthn/attestation/x509.h"
#include "webauthn/cose_algorithm.h"
#include "webauthn/cose_key.h"

namespace corvane::webauthn {
namespace {

// Rebuilds the byte string that a U2F authenticator signs from the authenticator data, the client
// data hash and the credential key, then verifies "sig" over it with the key of the one x5c
// certificate. The statement's members, the certificate and the credential key are checked before
// that, because the signed bytes need the key's curve point. The first failing step ends the
// check, and its error text starts with kPrefix.
constexpr std::string_view kPrefix = "fido-u2f: ";

std::unexpected<Error> Failure(std::string_view text, ErrorKind kind) {
  return Fail(std::string(kPrefix) + std::string(text), kind);
}

std::unexpected<Error> Wrapped(std::string_view context, Error cause) {
  return std::unexpected(Wrap(std::string(kPrefix) + std::string(context), std::move(cause)));
}

// The group name is asked for only once the key is known to be EC, and a failed call counts as not
// P-256. OpenSSL's name for the curve is prime256v1; length leaves out the terminating zero.
bool IsP256(EVP_PKEY* key) {
  char group[32] = {};
  std::size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") == 1 &&
         EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::string_view(group, length) == "prime256v1";
}

}  // namespace

Status VerifyFidoU2fAttestation(const AttestationInput& input) {
  const cbor::Value& stmt = input.statement;
  auto members = stmt.AsMap();
  if (!members) return Wrapped("", members.error());
  for (const auto& member : *members) {
    // A member key that is not text is refused like an unknown name.
    auto name = member.key.AsText();
    if (!name || (*name != "sig" && *name != "x5c")) {
      return Failure("unexpected statement member", ErrorKind::kMalformed);
    }
  }
  auto sig = stmt.GetBytes("sig");
  if (!sig) return Wrapped("", sig.error());
  auto x5c = stmt.Get("x5c");
  if (!x5c) return Wrapped("", x5c.error());
  auto chain = x509::ParseX5c(**x5c);
  if (!chain) return Wrapped("", chain.error());
  // Exactly one certificate also means that front() below has an element.
  if (chain->size() != 1)
    return Failure("x5c must hold exactly one certificate", ErrorKind::kMalformed);
  const x509::Certificate& cert = chain->front();
  if (!IsP256(cert.public_key())) {
    return Failure("attestation certificate key must be an EC P-256 key", ErrorKind::kMismatch);
  }

  const auto& credential = input.auth_data.attested_credential;
  if (!credential) {
    return Failure("authenticator data has no attested credential data", ErrorKind::kMalformed);
  }
  auto key = CoseKey::Parse(credential->public_key_raw);
  if (!key) return Wrapped("credential public key: ", key.error());
  // U2F authenticators only have P-256 keys; the point goes into the signed data raw.
  const Ec2Key* ec2 = key->ec2();
  if (ec2 == nullptr || ec2->alg() != cose::kEs256) {
    return Failure("credential public key must be an ES256 EC2 key", ErrorKind::kMismatch);
  }

  // verificationData = 0x00 || rpIdHash || clientDataHash || credentialId || 0x04 || x || y
  std::vector<std::uint8_t> data;
  // No length is written between the parts, so their order must not change. With a 16-byte
  // credential ID the total is 1 + 32 + 32 + 16 + 65 = 146 bytes.
  data.push_back(0x00);
  data.insert(data.end(), input.auth_data.rp_id_hash.begin(), input.auth_data.rp_id_hash.end());
  data.insert(data.end(), input.client_data_hash.begin(), input.client_data_hash.end());
  data.insert(data.end(), credential->credential_id.begin(), credential->credential_id.end());
  // The point already starts with its 0x04 byte, so none is pushed here.
  const std::vector<std::uint8_t> point = ec2->UncompressedPoint();
  data.insert(data.end(), point.begin(), point.end());

  if (auto verified = cose::VerifyWithAlg(cert.public_key(), cose::kEs256, data, *sig); !verified) {
    // Only a failed signature gets this text; an unusable key or algorithm keeps its own error.
    if (verified.error().kind == ErrorKind::kBadSignature) {
      return Failure("attestation signature does not verify", ErrorKind::kBadSignature);
    }
    return Wrapped("", verified.error());
  }
  if (auto valid = x509::CheckChainValidity(*chain, input.clock()); !valid) {
    return Wrapped("", valid.error());
  }
  return {};  // Basic or AttCA, trust path x5c: not evaluated here
}

}  // namespace corvane::webauthn
