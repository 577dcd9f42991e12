// The authorization request of the code flow (RFC 6749 section 4.1.1, OpenID Connect Core
// section 3.1.2.1) read from the parameters of GET or POST /oidc/authorize and judged against
// the client registry. Pure: the person, the session and consent are the handler's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "oidc/client.h"
#include "oidc/client_lookup.h"
#include "oidc/form.h"
#include "oidc/protocol_error.h"

namespace corvane::oidc {

// The scopes this provider knows; any other requested scope is ignored, as OpenID Connect Core
// section 3.1.2.1 asks of scope values an implementation does not understand.
inline constexpr std::string_view kKnownScopes[] = {"openid", "profile", "email", "groups",
                                                    "offline_access"};

struct Prompt {
  bool none = false;
  bool login = false;
  bool consent = false;
};

struct AuthorizationRequest {
  const Client* client = nullptr;  // from the lookup; as long-lived as the registry
  std::string redirect_uri;        // as received: the code must be redeemed with the same text
  // The requested scopes the provider knows and the client may have, in the order asked,
  // each once; "openid" always among them.
  std::vector<std::string> scopes;
  std::optional<std::string> state;
  std::optional<std::string> nonce;
  std::optional<std::string> code_challenge;  // S256 (the only method accepted)
  Prompt prompt;
  std::optional<std::int64_t> max_age;  // seconds
  std::optional<std::string> login_hint;
  std::optional<std::string> id_token_hint;  // unchecked: the handler verifies it with our keys
  std::vector<std::string> acr_values;
};

// A refusal. Without redirect_uri it is shown to the person as a page and never sent anywhere:
// the client or the redirect URI is not to be trusted (RFC 6749 section 4.1.2.1). With it,
// the handler sends it to that URI with AuthorizationErrorUrl.
struct AuthorizationRefusal {
  ProtocolError error;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> state;
};

// Checks, in order (the first fault wins):
//   page: client_id missing or repeated, or unknown (invalid_request "client_id is missing",
//     invalid_client "unknown client_id ..."); redirect_uri missing, repeated or not
//     registered (invalid_request, the last with DescribeRedirectUriMismatch's text);
//   redirect: any repeated parameter; request (request_not_supported), request_uri
//     (request_uri_not_supported), registration (registration_not_supported); response_type
//     missing (invalid_request) or other than "code" (unsupported_response_type);
//     response_mode other than "query" (invalid_request); scope without openid (invalid_scope);
//     a scope token outside RFC 6749 section 3.3's characters (invalid_scope); PKCE
//     (invalid_request): a method other than S256 (a challenge without a method is "plain"
//     by RFC 7636 section 4.3, refused too), a method without a challenge, a challenge
//     outside the grammar, none for a public client or one with require_pkce; prompt
//     (invalid_request): a value other than none, login, consent and select_account, or none
//     with another; max_age not a non-negative decimal integer (invalid_request).
// state is echoed in every redirected refusal where it was given once. Unknown parameters are
// ignored.
std::expected<AuthorizationRequest, AuthorizationRefusal> ParseAuthorizationRequest(
    const Form& params, const ClientLookup& lookup);

}  // namespace corvane::oidc
