// Reading the revocation request.
#include "oidc/revocation_request.h"

namespace corvane::oidc {

// Builds a RevocationRequest from the form, refusing repeated parameters before any value is read;
// value_or then folds a failed lookup into an absent parameter.
std::expected<RevocationRequest, ProtocolError> ParseRevocationRequest(const Form& body) {
  if (!body.repeated().empty()) {
    return std::unexpected(
        MakeProtocolError(ErrorCode::kInvalidRequest,
                          "parameter " + Quote(body.repeated().front()) + " given more than once"));
  }
  const auto token = body.Single("token").value_or(std::nullopt);
  if (!token)
    return std::unexpected(MakeProtocolError(ErrorCode::kInvalidRequest, "token is missing"));
  RevocationRequest request{std::string(*token), std::nullopt};
  const auto hint = body.Single("token_type_hint").value_or(std::nullopt);
  // An absent or unknown hint equals neither name, so request.hint stays empty and the request
  // still succeeds.
  if (hint == "access_token") request.hint = TokenTypeHint::kAccessToken;
  if (hint == "refresh_token") request.hint = TokenTypeHint::kRefreshToken;
  return request;
}

}  // namespace corvane::oidc
