// The metadata a relying party reads once to learn everything else: only what the provider
// really does is offered, since clients choose among what is listed.
#include "oidc/discovery.h"

#include <utility>

#include "json/value.h"
#include "json/writer.h"

namespace corvane::oidc {
namespace {

// Builds the two JSON texts the provider publishes, each from its arguments alone.
// DiscoveryDocument turns the issuer and the signing algorithms into one object, using Strings for
// fixed lists and Endpoint for URLs, and leaves the serialising to the JSON writer. KeySetDocument
// joins JWKs that are already JSON text, so it needs no writer and returns a plain string.
json::Array Strings(std::initializer_list<std::string_view> values) {
  json::Array out;
  for (const std::string_view value : values) out.emplace_back(value);
  return out;
}

// Plain concatenation: every path constant begins with a slash, so an issuer that ended in one
// would give "//oidc/token".
std::string Endpoint(std::string_view issuer, std::string_view path) {
  std::string url(issuer);
  url.append(path);
  return url;
}

}  // namespace

Result<std::string> DiscoveryDocument(std::string_view issuer,
                                      std::span<const crypto::JwsAlgorithm> algorithms) {
  // Listed in the caller's order, repeats included.
  json::Array signing;
  for (const crypto::JwsAlgorithm algorithm : algorithms) {
    signing.emplace_back(crypto::JwsAlgorithmName(algorithm));
  }
  // One list serves both the token and the revocation endpoint, so a change here alters what is
  // advertised for both.
  const json::Array client_authentication =
      Strings({"client_secret_basic", "client_secret_post", "none"});
  // Only the issuer, the URLs and the signing algorithms vary. The rest is literal, so a new
  // scope, grant or claim is not advertised until it is added here.
  const json::Object document{
      {"issuer", std::string(issuer)},
      {"authorization_endpoint", Endpoint(issuer, kAuthorizationPath)},
      {"token_endpoint", Endpoint(issuer, kTokenPath)},
      {"userinfo_endpoint", Endpoint(issuer, kUserinfoPath)},
      {"jwks_uri", Endpoint(issuer, kKeySetPath)},
      {"end_session_endpoint", Endpoint(issuer, kEndSessionPath)},
      {"revocation_endpoint", Endpoint(issuer, kRevocationPath)},
      {"scopes_supported", Strings({"openid", "profile", "email", "groups", "offline_access"})},
      {"response_types_supported", Strings({"code"})},
      {"response_modes_supported", Strings({"query"})},
      {"grant_types_supported", Strings({"authorization_code", "refresh_token"})},
      {"subject_types_supported", Strings({"public"})},
      {"id_token_signing_alg_values_supported", std::move(signing)},
      {"token_endpoint_auth_methods_supported", client_authentication},
      {"revocation_endpoint_auth_methods_supported", client_authentication},
      {"code_challenge_methods_supported", Strings({"S256"})},
      {"claims_supported",
       Strings({"iss", "sub", "aud", "azp", "exp", "iat", "auth_time", "nonce", "at_hash", "sid",
                "amr", "acr", "name", "preferred_username", "email", "email_verified", "groups"})},
      {"acr_values_supported", Strings({"phr"})},
      {"prompt_values_supported", Strings({"none", "login", "consent"})},
      {"claims_parameter_supported", false},
      {"request_parameter_supported", false},
      {"request_uri_parameter_supported", false},
      {"authorization_response_iss_parameter_supported", true},
  };
  return json::Marshal(document);
}

// Each pointer is dereferenced, so it must be non-null and alive for the call. No keys give
// {"keys":[]}.
std::string KeySetDocument(std::span<const crypto::SigningKey* const> keys) {
  std::string out = "{\"keys\":[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(crypto::PublicJwkJson(*keys[i]));
  }
  out.append("]}");
  return out;
}

}  // namespace corvane::oidc
