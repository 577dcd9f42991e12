// Error codes and their descriptions.
#include "oidc/protocol_error.h"

#include <cstddef>

namespace corvane::oidc {

// Gives refusals the form a client sees. ErrorCodeName supplies the fixed wire spelling,
// MakeProtocolError pairs a code with a filtered description, and Quote shortens a received value
// before it is placed in one. Quote only limits length; the character filtering happens when the
// finished description goes through MakeProtocolError.
std::string_view ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInvalidRequest: return "invalid_request";
    case ErrorCode::kInvalidClient: return "invalid_client";
    case ErrorCode::kInvalidGrant: return "invalid_grant";
    case ErrorCode::kUnauthorizedClient: return "unauthorized_client";
    case ErrorCode::kUnsupportedGrantType: return "unsupported_grant_type";
    case ErrorCode::kUnsupportedResponseType: return "unsupported_response_type";
    case ErrorCode::kInvalidScope: return "invalid_scope";
    case ErrorCode::kAccessDenied: return "access_denied";
    case ErrorCode::kServerError: return "server_error";
    case ErrorCode::kTemporarilyUnavailable: return "temporarily_unavailable";
    case ErrorCode::kInteractionRequired: return "interaction_required";
    case ErrorCode::kLoginRequired: return "login_required";
    case ErrorCode::kAccountSelectionRequired: return "account_selection_required";
    case ErrorCode::kConsentRequired: return "consent_required";
    case ErrorCode::kRequestNotSupported: return "request_not_supported";
    case ErrorCode::kRequestUriNotSupported: return "request_uri_not_supported";
    case ErrorCode::kRegistrationNotSupported: return "registration_not_supported";
    case ErrorCode::kInvalidToken: return "invalid_token";
    case ErrorCode::kInsufficientScope: return "insufficient_scope";
    case ErrorCode::kUnsupportedTokenType: return "unsupported_token_type";
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks a case. Only a
  // value outside the enumerators gets here.
  return "server_error";
}

ProtocolError MakeProtocolError(ErrorCode code, std::string_view description) {
  ProtocolError error{code, std::string(description)};
  for (char& c : error.description) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') c = '?';
  }
  return error;
}

std::string Quote(std::string_view value) {
  constexpr std::size_t kMaxQuoted = 64;
  if (value.size() <= kMaxQuoted) return std::string(value);
  // The cut counts bytes: a 65-byte value becomes 64 bytes plus "...", 67 in all, and a multibyte
  // character may be split.
  std::string cut(value.substr(0, kMaxQuoted));
  cut += "...";
  return cut;
}

}  // namespace corvane::oidc
