// The answer sent back to the client's redirect URI (RFC 6749 sections 4.1.2 and 4.1.2.1,
// RFC 9207's iss): the URL for the Location header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "oidc/protocol_error.h"

namespace corvane::oidc {

// redirect_uri with code, state (when given) and iss added to its query, form-encoded
// (RFC 6749 appendix B); an existing query is kept and joined with '&'.
std::string AuthorizationCodeUrl(std::string_view redirect_uri, std::string_view code,
                                 const std::optional<std::string>& state, std::string_view issuer);

// The same with error and error_description instead of the code.
std::string AuthorizationErrorUrl(std::string_view redirect_uri, const ProtocolError& error,
                                  const std::optional<std::string>& state, std::string_view issuer);

}  // namespace corvane::oidc
