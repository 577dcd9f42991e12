// Reading bearer tokens and writing their challenge.
#include "oidc/bearer_token.h"

#include <algorithm>

namespace corvane::oidc {
namespace {

// b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"=".
bool IsB64Token(std::string_view token) {
  // Padding counts only at the end: "ab==" leaves "ab" to check, while "a=b" keeps its '=' inside
  // and fails the character test. An empty token, or one made of '=' alone, leaves nothing and is
  // refused.
  std::size_t end = token.size();
  while (end > 0 && token[end - 1] == '=') --end;
  if (end == 0) return false;
  return std::all_of(token.begin(), token.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
  });
}

std::unexpected<ProtocolError> Refuse(std::string_view description) {
  return std::unexpected(MakeProtocolError(ErrorCode::kInvalidRequest, description));
}

// Strips the scheme and the spaces after it. The result is a view into the header value, so it
// lives no longer than that; ExtractBearerToken copies it before returning.
std::optional<std::string_view> BearerCredentials(std::string_view value) {
  constexpr std::string_view kBearer = "bearer";
  // The size test comes first so that index 6 exists. "Bearer" alone stops here; "Bearer " passes
  // with empty credentials, which IsB64Token refuses later.
  if (value.size() <= kBearer.size() || value[kBearer.size()] != ' ') return std::nullopt;
  for (std::size_t i = 0; i < kBearer.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBearer[i]) return std::nullopt;
  }
  value.remove_prefix(kBearer.size());
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

}  // namespace

std::expected<std::optional<std::string>, ProtocolError> ExtractBearerToken(
    std::optional<std::string_view> authorization, const Form* form_body) {
  std::optional<std::string_view> from_body;
  if (form_body != nullptr) {
    // Single has two layers: an error, here turned into invalid_request, and an optional that is
    // empty when the parameter is absent.
    const auto value = form_body->Single("access_token");
    if (!value) return Refuse(value.error().text());
    from_body = *value;
  }
  if (authorization && from_body) {
    return Refuse("the token is in both the Authorization header and the body");
  }
  // This is success without a token, not an error, so the caller can tell a request that carried
  // none from a malformed one.
  if (!authorization && !from_body) return std::optional<std::string>();
  std::string_view token;
  if (authorization) {
    const auto credentials = BearerCredentials(*authorization);
    if (!credentials) return Refuse("the Authorization header is not a Bearer token");
    token = *credentials;
  } else {
    token = *from_body;
  }
  // Both sources meet here, so a token from the body obeys the same grammar as one from the
  // header.
  if (!IsB64Token(token)) return Refuse("the access token has a character a token may not have");
  return std::optional<std::string>(std::string(token));
}

std::string BearerChallenge(const std::optional<ProtocolError>& error) {
  if (!error) return "Bearer";
  // Without '"', '\' and controls the description stands in a quoted string as it is; an
  // error built by hand rather than by MakeProtocolError is cleaned here too.
  const ProtocolError clean = MakeProtocolError(error->code, error->description);
  std::string value = "Bearer error=\"";
  value += ErrorCodeName(clean.code);
  value += '"';
  if (!clean.description.empty()) {
    value += ", error_description=\"";
    value += clean.description;
    value += '"';
  }
  return value;
}

int BearerStatus(const std::optional<ProtocolError>& error) {
  // No error means that no token came, which is answered with 401 and the bare challenge; codes
  // without a case of their own also give 401.
  if (!error) return 401;
  switch (error->code) {
    case ErrorCode::kInvalidRequest: return 400;
    case ErrorCode::kInsufficientScope: return 403;
    default: return 401;
  }
}

}  // namespace corvane::oidc
