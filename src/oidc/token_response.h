// The token endpoint's answers (RFC 6749 sections 5.1 and 5.2, OpenID Connect Core section
// 3.1.3.3): status, headers and body as a small value the handler turns into a response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "oidc/protocol_error.h"

namespace corvane::oidc {

struct TokenAnswer {
  int status = 200;
  // Content-Type, Cache-Control: no-store, Pragma: no-cache, and WWW-Authenticate when due.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // one JSON object, without a trailing line feed
};

struct IssuedTokens {
  std::string access_token;
  std::int64_t expires_in = 0;  // seconds
  std::string id_token;         // omitted when empty (a refresh without openid)
  std::optional<std::string> refresh_token;
  std::vector<std::string> scopes;  // granted, written space-separated
};

// 200 {"access_token","expires_in","id_token","refresh_token","scope","token_type":"Bearer"}.
Result<TokenAnswer> TokenSuccessAnswer(const IssuedTokens& tokens);

// 400 {"error","error_description"}; for invalid_client after the client tried the
// Authorization header, 401 with WWW-Authenticate: Basic realm="corvane" (RFC 6749 section
// 5.2).
TokenAnswer TokenErrorAnswer(const ProtocolError& error, bool via_authorization_header);

}  // namespace corvane::oidc
