// The "packed" attestation statement format (W3C WebAuthn): full attestation with an x5c
// chain, or self attestation with the credential key; ECDAA is refused.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webauthn/attestation/attestation.h"
#include "webauthn/attestation/x509.h"
#include "webauthn/cose_algorithm.h"
#include "webauthn/cose_key.h"

namespace corvane::webauthn {
namespace {

constexpr std::string_view kPrefix = "packed: ";

std::unexpected<Error> Failure(std::string_view text, ErrorKind kind) {
  return Fail(std::string(kPrefix) + std::string(text), kind);
}

std::unexpected<Error> Wrapped(std::string_view context, Error cause) {
  return std::unexpected(Wrap(std::string(kPrefix) + std::string(context), std::move(cause)));
}

// A signature failure is the statement's fault; an algorithm or key-type problem keeps its own
// text.
std::unexpected<Error> SignatureFailure(Error cause) {
  if (cause.kind == ErrorKind::kBadSignature) {
    return Failure("attestation signature does not verify", ErrorKind::kBadSignature);
  }
  return Wrapped("", std::move(cause));
}

bool IsCountryCode(std::string_view c) {
  return c.size() == 2 && c[0] >= 'A' && c[0] <= 'Z' && c[1] >= 'A' && c[1] <= 'Z';
}

// The attestation certificate requirements of the packed format (W3C WebAuthn, "Packed
// Attestation Statement Certificate Requirements").
Status CheckLeaf(const x509::Certificate& leaf, std::span<const std::uint8_t, 16> aaguid) {
  if (leaf.version() != 3)
    return Failure("leaf certificate must be version 3", ErrorKind::kMismatch);
  struct Attribute {
    std::string_view oid;
    std::string_view name;
  };
  static constexpr Attribute kRequired[] = {{x509::kOidCountryName, "C"},
                                            {x509::kOidOrganizationName, "O"},
                                            {x509::kOidOrganizationalUnitName, "OU"},
                                            {x509::kOidCommonName, "CN"}};
  std::array<std::string, 4> values;
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto value = leaf.SubjectAttribute(kRequired[i].oid);
    if (!value) return Wrapped("leaf certificate: ", value.error());
    if (!*value || (*value)->empty()) {
      return Failure("leaf certificate subject " + std::string(kRequired[i].name) + " is missing",
                     ErrorKind::kMismatch);
    }
    values[i] = std::move(**value);
  }
  if (!IsCountryCode(values[0])) {
    return Failure("leaf certificate subject C must be a two-letter country code",
                   ErrorKind::kMismatch);
  }
  if (values[2] != "Authenticator Attestation") {
    return Failure("leaf certificate OU must be \"Authenticator Attestation\"",
                   ErrorKind::kMismatch);
  }
  auto constraints = leaf.GetBasicConstraints();
  if (!constraints) return Wrapped("leaf certificate: ", constraints.error());
  // Without the extension a certificate is not a CA (RFC 5280 4.2.1.9), which is what is asked.
  if (*constraints && (*constraints)->ca) {
    return Failure("leaf certificate must not be a CA", ErrorKind::kMismatch);
  }
  if (auto checked = x509::CheckAaguidExtension(leaf, aaguid); !checked) {
    return Wrapped("leaf certificate: ", checked.error());
  }
  return {};
}

}  // namespace

Status VerifyPackedAttestation(const AttestationInput& input) {
  const cbor::Value& stmt = input.statement;
  auto members = stmt.AsMap();
  if (!members) return Wrapped("", members.error());
  for (const auto& member : *members) {
    auto name = member.key.AsText();
    if (!name || (*name != "alg" && *name != "sig" && *name != "x5c" && *name != "ecdaaKeyId")) {
      return Failure("unexpected statement member", ErrorKind::kMalformed);
    }
  }
  auto alg = stmt.GetInteger("alg");
  if (!alg) return Wrapped("", alg.error());
  auto sig = stmt.GetBytes("sig");
  if (!sig) return Wrapped("", sig.error());
  if (stmt.Find("ecdaaKeyId") != nullptr) {
    return Failure("ECDAA attestation is not supported", ErrorKind::kUnsupported);
  }
  const auto& credential = input.auth_data.attested_credential;
  if (!credential) {
    return Failure("authenticator data has no attested credential data", ErrorKind::kMalformed);
  }

  std::vector<std::uint8_t> signed_data(input.auth_data.raw);
  signed_data.insert(signed_data.end(), input.client_data_hash.begin(),
                     input.client_data_hash.end());

  if (const cbor::Value* x5c = stmt.Find("x5c")) {
    // The credential key is neither needed nor parsed here: it may be of an algorithm this
    // system cannot verify with, and full attestation does not depend on it.
    auto chain = x509::ParseX5c(*x5c);
    if (!chain) return Wrapped("", chain.error());
    const x509::Certificate& leaf = chain->front();
    if (auto verified = cose::VerifyWithAlg(leaf.public_key(), *alg, signed_data, *sig);
        !verified) {
      return SignatureFailure(verified.error());
    }
    if (auto leaf_ok = CheckLeaf(leaf, credential->aaguid); !leaf_ok) {
      return std::unexpected(leaf_ok.error());
    }
    if (auto valid = x509::CheckChainValidity(*chain, input.clock()); !valid) {
      return Wrapped("", valid.error());
    }
    return {};  // Basic attestation, trust path x5c: not evaluated here
  }

  auto key = CoseKey::Parse(credential->public_key_raw);
  if (!key) return Wrapped("credential public key: ", key.error());
  if (key->alg() != *alg) {
    return Failure("alg does not match the credential public key's algorithm",
                   ErrorKind::kMismatch);
  }
  if (auto verified = key->Verify(signed_data, *sig); !verified) {
    return SignatureFailure(verified.error());
  }
  return {};  // Self attestation
}

}  // namespace corvane::webauthn
