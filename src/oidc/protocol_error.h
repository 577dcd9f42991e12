// The error answers of OAuth 2.0 and OpenID Connect: the registered error codes and the one
// value (code and description) every protocol step returns when it refuses a request.
#pragma once

#include <string>
#include <string_view>

namespace corvane::oidc {

enum class ErrorCode {
  // RFC 6749 sections 4.1.2.1 and 5.2.
  kInvalidRequest,
  kInvalidClient,
  kInvalidGrant,
  kUnauthorizedClient,
  kUnsupportedGrantType,
  kUnsupportedResponseType,
  kInvalidScope,
  kAccessDenied,
  kServerError,
  kTemporarilyUnavailable,
  // OpenID Connect Core section 3.1.2.6.
  kInteractionRequired,
  kLoginRequired,
  kAccountSelectionRequired,
  kConsentRequired,
  kRequestNotSupported,
  kRequestUriNotSupported,
  kRegistrationNotSupported,
  // RFC 6750 section 3.1.
  kInvalidToken,
  kInsufficientScope,
  // RFC 7009 section 2.2.1.
  kUnsupportedTokenType,
};

// The code as the answer spells it ("invalid_request").
std::string_view ErrorCodeName(ErrorCode code);

struct ProtocolError {
  ErrorCode code = ErrorCode::kInvalidRequest;
  // Always within the character set RFC 6749 allows for error_description.
  std::string description;

  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

// `description` with every byte outside %x20-21 / %x23-5B / %x5D-7E (RFC 6749 section 5.2:
// no quote, no backslash, no controls, ASCII only) replaced by '?', so that a received value
// echoed in it can neither break the JSON, the query nor a WWW-Authenticate quoted string.
ProtocolError MakeProtocolError(ErrorCode code, std::string_view description);

// A received value as descriptions quote it: at most 64 bytes, so that an error answer never
// reflects a whole hostile parameter back, with "..." when cut.
std::string Quote(std::string_view value);

}  // namespace corvane::oidc
