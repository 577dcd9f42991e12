// Client authentication at the token and revocation endpoints (RFC 6749 section 2.3.1,
// OpenID Connect Core section 9): which method a request used, and whether it proves the
// client it names.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "oidc/client.h"
#include "oidc/client_lookup.h"
#include "oidc/form.h"
#include "oidc/protocol_error.h"

namespace corvane::oidc {

struct ClientCredentials {
  ClientAuthMethod method = ClientAuthMethod::kNone;
  std::string client_id;
  std::string secret;  // empty for kNone
};

// A refusal, and whether the client tried the Authorization header: RFC 6749 section 5.2 then
// wants 401 with a Basic challenge instead of 400 (TokenErrorAnswer takes both).
struct ClientAuthFailure {
  ProtocolError error;
  bool via_authorization_header = false;
};

// Reads the credentials from the Authorization header's value (nullopt when there is none) and
// the form body:
//   - "Basic" (any letter case) + base64 of form-encoded client_id ":" form-encoded secret →
//     kSecretBasic; a client_id in the body as well must be the same one;
//   - client_id and client_secret in the body → kSecretPost;
//   - client_id alone in the body → kNone.
// Refusals: invalid_request for a secret both in the header and the body, a body client_id
// other than the header's, a client_secret without client_id, a repeated parameter;
// invalid_client for a header that is not well-formed Basic credentials (any other scheme
// included), an empty client_id, or no client named at all.
std::expected<ClientCredentials, ClientAuthFailure> ReadClientCredentials(
    std::optional<std::string_view> authorization, const Form& body);

// Whether `credentials` prove `client` (whose id the caller looked up from them): the method
// must be one of client.auth_methods, and a secret's SHA-256 must equal client.secret_hash
// (compared in constant time). invalid_client otherwise.
std::expected<void, ClientAuthFailure> AuthenticateClient(const ClientCredentials& credentials,
                                                          const Client& client);

// Both steps and the lookup: the client the request proves, or the refusal (invalid_client
// "unknown client" for an id nobody registered; client ids are not secrets, they travel in
// every authorization URL).
std::expected<const Client*, ClientAuthFailure> AuthenticateClient(
    std::optional<std::string_view> authorization, const Form& body, const ClientLookup& lookup);

}  // namespace corvane::oidc
