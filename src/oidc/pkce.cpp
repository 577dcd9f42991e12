// The S256 transform and its check.
#include "oidc/pkce.h"

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"

namespace corvane::oidc {

// Settles a token request's PKCE check in stages: which of the two values are present, then the
// verifier's grammar, and only then the hash and comparison. A refusal comes back as a
// ProtocolError, an empty value means the request may go on.
bool IsPkceText(std::string_view text) {
  if (text.size() < 43 || text.size() > 128) return false;
  for (const char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (!unreserved) return false;
  }
  return true;
}

Result<std::string> S256Challenge(std::string_view verifier) {
  const auto digest = crypto::Sha256(crypto::AsBytes(verifier));
  if (!digest) return std::unexpected(digest.error());
  // The 32-byte digest becomes 43 characters, the shortest text IsPkceText accepts; padding would
  // add a '=', which that grammar refuses.
  return crypto::EncodeBase64(*digest, crypto::Base64Alphabet::kUrl,
                              crypto::Base64Padding::kUnpadded);
}

std::expected<void, ProtocolError> CheckCodeVerifier(
    std::optional<std::string_view> verifier, std::optional<std::string_view> stored_challenge) {
  if (!verifier && !stored_challenge) return {};
  if (!verifier) {
    return std::unexpected(MakeProtocolError(ErrorCode::kInvalidGrant, "code_verifier is missing"));
  }
  if (!stored_challenge) {
    return std::unexpected(MakeProtocolError(ErrorCode::kInvalidGrant,
                                             "the code was issued without a code_challenge"));
  }
  // Both optionals hold a value from here on, so they can be dereferenced. The grammar check also
  // limits what is hashed to 128 bytes.
  if (!IsPkceText(*verifier)) {
    return std::unexpected(MakeProtocolError(
        ErrorCode::kInvalidRequest, "code_verifier is not 43 to 128 unreserved characters"));
  }
  const auto challenge = S256Challenge(*verifier);
  // A failed digest says nothing about the verifier, so it is a server_error, not an
  // invalid_grant.
  if (!challenge) {
    return std::unexpected(MakeProtocolError(ErrorCode::kServerError, challenge.error().text()));
  }
  if (!crypto::ConstantTimeEqual(crypto::AsBytes(*challenge), crypto::AsBytes(*stored_challenge))) {
    return std::unexpected(MakeProtocolError(ErrorCode::kInvalidGrant,
                                             "code_verifier does not match the code_challenge"));
  }
  return {};
}

}  // namespace corvane::oidc
