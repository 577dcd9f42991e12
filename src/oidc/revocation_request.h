// The revocation request (RFC 7009 section 2.1) as /oidc/revoke receives it, after the client
// has authenticated as at the token endpoint.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "oidc/form.h"
#include "oidc/protocol_error.h"

namespace corvane::oidc {

enum class TokenTypeHint { kAccessToken, kRefreshToken };

struct RevocationRequest {
  std::string token;
  // Where to look first; a hint that names no type we issue is ignored, as section 2.1 lets a
  // server do, because the search must cover every type anyway.
  std::optional<TokenTypeHint> hint;
};

// invalid_request when token is missing or a parameter is repeated. Whether the token exists,
// was issued to this client or is already revoked changes nothing in the answer (200 either
// way, section 2.2); that is the handler's.
std::expected<RevocationRequest, ProtocolError> ParseRevocationRequest(const Form& body);

}  // namespace corvane::oidc
