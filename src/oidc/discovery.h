// The provider's published documents: its metadata (OpenID Connect Discovery 1.0, also served
// as RFC 8414 authorization server metadata) and its public keys (a JWK Set, RFC 7517 section 5).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crypto/signing_key.h"

namespace corvane::oidc {

// Where each endpoint answers, under the issuer.
inline constexpr std::string_view kAuthorizationPath = "/oidc/authorize";
inline constexpr std::string_view kTokenPath = "/oidc/token";
inline constexpr std::string_view kUserinfoPath = "/oidc/userinfo";
inline constexpr std::string_view kKeySetPath = "/oidc/jwks";
inline constexpr std::string_view kEndSessionPath = "/oidc/logout";
inline constexpr std::string_view kRevocationPath = "/oidc/revoke";
inline constexpr std::string_view kDiscoveryPath = "/.well-known/openid-configuration";
inline constexpr std::string_view kServerMetadataPath = "/.well-known/oauth-authorization-server";

// The metadata for `issuer` (an absolute URL without a trailing slash), each endpoint the
// issuer followed by its path, offering the signing algorithms of `algorithms`. Fails only
// when the writer does.
Result<std::string> DiscoveryDocument(std::string_view issuer,
                                      std::span<const crypto::JwsAlgorithm> algorithms);

// {"keys":[...]} with each key's public JWK, in the order given.
std::string KeySetDocument(std::span<const crypto::SigningKey* const> keys);

}  // namespace corvane::oidc
