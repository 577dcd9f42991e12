// Access tokens presented to the userinfo endpoint (RFC 6750) and the challenge sent back when
// one is missing or refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "oidc/form.h"
#include "oidc/protocol_error.h"

namespace corvane::oidc {

// The token from "Authorization: Bearer <token>" (RFC 6750 section 2.1; the scheme in any
// letter case) or, for a POST with a form body, from its access_token parameter (section 2.2).
// Not from the query (section 2.3): URLs end up in logs and browser histories. `form_body` is
// nullptr for a GET or a body that is not a form.
//   - neither present: nullopt (the answer is a challenge without an error code);
//   - both, or a repeated access_token: invalid_request;
//   - a header that is not Bearer, or a token outside b64token: invalid_request.
std::expected<std::optional<std::string>, ProtocolError> ExtractBearerToken(
    std::optional<std::string_view> authorization, const Form* form_body);

// The WWW-Authenticate value (RFC 6750 section 3): `Bearer` alone when the request carried no
// token, else `Bearer error="...", error_description="..."`.
std::string BearerChallenge(const std::optional<ProtocolError>& error);

// The status that goes with a refusal: 400 invalid_request, 401 invalid_token (and no token at
// all), 403 insufficient_scope.
int BearerStatus(const std::optional<ProtocolError>& error);

}  // namespace corvane::oidc
