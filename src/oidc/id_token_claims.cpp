// Claims as JSON.
#include "oidc/id_token_claims.h"

#include <algorithm>
#include <array>
#include <span>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"
#include "json/writer.h"

namespace corvane::oidc {
namespace {

// Turns a person and a sign-in into the claims a client receives. UserClaims builds the part that
// depends on the granted scopes, and both public JSON functions start from it, so the ID token and
// the userinfo answer describe a person alike. IdTokenClaimsJson then adds the token's own claims,
// taking amr from AmrValues and at_hash from AccessTokenHash. Nothing is kept between calls, and
// signing is left to the caller.
bool Granted(const UserClaimsInput& input, std::string_view scope) {
  return std::find(input.scopes.begin(), input.scopes.end(), scope) != input.scopes.end();
}

json::Object UserClaims(const UserClaimsInput& input) {
  json::Object claims;
  // A string even though the id is a number, as OpenID Connect requires of sub: user 42 becomes
  // "42".
  claims.Set("sub", std::to_string(input.user_id));
  if (Granted(input, "profile")) {
    if (!input.display_name.empty()) claims.Set("name", input.display_name);
    claims.Set("preferred_username", input.email);
  }
  if (Granted(input, "email")) {
    claims.Set("email", input.email);
    claims.Set("email_verified", input.email_verified);
  }
  if (Granted(input, "groups")) {
    // A copy, since the input is const. Sorting comes first because unique drops only neighbouring
    // repeats: b, a, b sorts to a, b, b and ends as a, b.
    std::vector<std::string> groups = input.groups;
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    json::Array list;
    for (std::string& group : groups) list.emplace_back(std::move(group));
    // Set even when the list is empty, so a granted scope yields [] for a person without groups,
    // whereas an empty display name is left out.
    claims.Set("groups", std::move(list));
  }
  return claims;
}

// Whole seconds since 1970 UTC, the form JWT dates take.
std::int64_t Seconds(std::chrono::sys_seconds time) { return time.time_since_epoch().count(); }

}  // namespace

std::vector<std::string> AmrValues(const AuthenticationFlags& flags) {
  std::vector<std::string> amr{"pop", "user", flags.backup_eligible ? "swk" : "hwk"};
  if (flags.user_verified) amr.emplace_back("mfa");
  return amr;
}

Result<std::string> AccessTokenHash(std::string_view access_token, crypto::JwsAlgorithm algorithm) {
  // Both algorithms hash with SHA-256; the switch makes a new one stop the build here.
  switch (algorithm) {
    case crypto::JwsAlgorithm::kRS256:
    case crypto::JwsAlgorithm::kES256: break;
  }
  const auto digest = crypto::Sha256(crypto::AsBytes(access_token));
  if (!digest) return std::unexpected(digest.error());
  // Half of SHA-256's 32 bytes is 16, which makes 22 base64url characters without padding.
  return crypto::EncodeBase64(std::span(digest->data(), digest->size() / 2),
                              crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
}

Result<std::string> IdTokenClaimsJson(const IdTokenInput& input) {
  json::Object claims = UserClaims(input.user);
  claims.Set("iss", input.issuer);
  claims.Set("aud", input.client_id);
  claims.Set("azp", input.client_id);
  claims.Set("iat", Seconds(input.issued_at));
  claims.Set("exp", Seconds(input.expires_at));
  claims.Set("auth_time", Seconds(input.auth_time));
  // The same for every sign-in, whatever the flags say, and the one value the discovery document
  // lists under acr_values_supported.
  claims.Set("acr", "phr");
  json::Array amr;
  for (std::string& value : AmrValues(input.authentication)) amr.emplace_back(std::move(value));
  claims.Set("amr", std::move(amr));
  if (!input.session_id.empty()) claims.Set("sid", input.session_id);
  // Depends on presence, not content: an empty nonce is still echoed, unlike an empty session id.
  if (input.nonce) claims.Set("nonce", *input.nonce);
  if (input.access_token) {
    auto at_hash = AccessTokenHash(*input.access_token, input.algorithm);
    // A failed hash fails the whole token, so the caller never gets one that silently lacks
    // at_hash.
    if (!at_hash) return std::unexpected(std::move(at_hash.error()));
    claims.Set("at_hash", std::move(*at_hash));
  }
  return json::Marshal(claims);
}

Result<std::string> UserinfoClaimsJson(const UserClaimsInput& input) {
  return json::Marshal(UserClaims(input));
}

}  // namespace corvane::oidc
