// The claims of the ID token (OpenID Connect Core section 2) and of the userinfo answer
// (section 5.3), with the scope claims of section 5.4, as JSON texts ready to sign or send.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "crypto/signing_key.h"

namespace corvane::oidc {

// Who the person is, and which of it the granted scopes let the client see.
struct UserClaimsInput {
  std::int64_t user_id = 0;  // sub, in decimal
  std::string email;
  std::string display_name;
  std::vector<std::string> groups;
  bool email_verified = true;  // from the setting
  std::vector<std::string> scopes;
};

// How the passkey proved the person (RFC 8176 amr values).
struct AuthenticationFlags {
  bool backup_eligible = false;  // a synced passkey: "swk", else "hwk"
  bool user_verified = false;    // the authenticator checked a PIN or biometric: "mfa"
};

struct IdTokenInput {
  std::string issuer;
  std::string client_id;  // aud and azp
  UserClaimsInput user;
  std::chrono::sys_seconds issued_at{};
  std::chrono::sys_seconds expires_at{};
  std::chrono::sys_seconds auth_time{};
  std::string session_id;  // sid; omitted when empty
  AuthenticationFlags authentication;
  std::optional<std::string> nonce;
  // The access token issued with it, for at_hash; the algorithm the token will be signed with
  // picks at_hash's digest (SHA-256 for both RS256 and ES256).
  std::optional<std::string> access_token;
  crypto::JwsAlgorithm algorithm = crypto::JwsAlgorithm::kRS256;
};

// "pop" and "user" always; "hwk" or "swk"; "mfa" when the person was verified. In this order.
std::vector<std::string> AmrValues(const AuthenticationFlags& flags);

// OpenID Connect Core section 3.1.3.6: base64url of the left half of the hash of the token's
// ASCII bytes, the hash being the one of the JWS algorithm (SHA-256 for RS256 and ES256).
Result<std::string> AccessTokenHash(std::string_view access_token, crypto::JwsAlgorithm algorithm);

// {"acr":"phr","amr":[...],"at_hash":...,"aud":...,"auth_time":...,"azp":...,"exp":...,
//  "iat":...,"iss":...,"nonce":...,"sid":...,"sub":...} plus the scope claims, keys sorted.
Result<std::string> IdTokenClaimsJson(const IdTokenInput& input);

// sub plus the scope claims: profile → name (when not empty), preferred_username (the e-mail
// address, which is what a person signs in with here); email → email, email_verified;
// groups → groups, sorted, each once.
Result<std::string> UserinfoClaimsJson(const UserClaimsInput& input);

}  // namespace corvane::oidc
