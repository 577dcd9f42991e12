// Token endpoint answers.
#include "oidc/token_response.h"

#include "json/writer.h"

namespace corvane::oidc {
namespace {

// Tokens and their refusals must not be kept by any cache (RFC 6749 section 5.1).
TokenAnswer WithHeaders(int status, std::string body) {
  // Success and error answers both pass through here, so they share these three headers.
  return TokenAnswer{
      status,
      {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"Pragma", "no-cache"}},
      std::move(body)};
}

}  // namespace

Result<TokenAnswer> TokenSuccessAnswer(const IssuedTokens& tokens) {
  json::Object body;
  body.Set("access_token", tokens.access_token);
  body.Set("token_type", "Bearer");
  body.Set("expires_in", tokens.expires_in);
  if (!tokens.id_token.empty()) body.Set("id_token", tokens.id_token);
  // Presence decides here, whereas id_token is left out when its string is empty.
  if (tokens.refresh_token) body.Set("refresh_token", *tokens.refresh_token);
  std::string scope;
  for (const std::string& value : tokens.scopes) {
    // The separator goes in only once something is written: "openid" and "email" give "openid
    // email", and no scopes give an empty string.
    if (!scope.empty()) scope.push_back(' ');
    scope += value;
  }
  body.Set("scope", std::move(scope));
  auto text = json::Marshal(body);
  if (!text) return std::unexpected(std::move(text.error()));
  return WithHeaders(200, std::move(*text));
}

TokenAnswer TokenErrorAnswer(const ProtocolError& error, bool via_authorization_header) {
  json::Object body;
  body.Set("error", std::string(ErrorCodeName(error.code)));
  if (!error.description.empty()) body.Set("error_description", error.description);
  // Strings only: Marshal cannot fail on them.
  TokenAnswer answer = WithHeaders(400, json::Marshal(body).value_or("{}"));
  // Both conditions are needed: an invalid_client whose credentials did not come in the header
  // stays a 400. Status and header change together because HTTP requires a 401 to carry a
  // WWW-Authenticate challenge.
  if (error.code == ErrorCode::kInvalidClient && via_authorization_header) {
    answer.status = 401;
    answer.headers.emplace_back("WWW-Authenticate", "Basic realm=\"corvane\"");
  }
  return answer;
}

}  // namespace corvane::oidc
