// Tokens are bearer secrets: only their hash reaches the store, and nothing here logs them.
#include "handlers/oidc_token_parts.h"

#include <array>

#include "common/ascii.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"
#include "crypto/random.h"

namespace corvane::handlers {

// The 32 random bytes encode to 43 characters, since 256 bits at 6 bits a character need 42.7. A
// failed generator ends in its error, so the zero-filled buffer is not encoded as a token.
Result<std::string> NewTokenText() {
  std::array<std::uint8_t, 32> bytes{};
  if (auto filled = crypto::SecureRandomBytes(bytes); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  return crypto::EncodeBase64(bytes, crypto::Base64Alphabet::kUrl,
                              crypto::Base64Padding::kUnpadded);
}

// Kept as raw bytes because the family id goes into token rows and not into an answer to the
// client.
Result<std::vector<std::uint8_t>> NewFamily() {
  std::vector<std::uint8_t> family(16);
  if (auto filled = crypto::SecureRandomBytes(family); !filled) {
    return std::unexpected(std::move(filled.error()));
  }
  return family;
}

// Hashes the token's text, not the bytes it encodes. There is no salt, so the same token gives the
// same hash and its row can be looked up by it.
Result<std::vector<std::uint8_t>> TokenHash(std::string_view token) {
  auto digest = crypto::Sha256(crypto::AsBytes(token));
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::vector<std::uint8_t>(digest->begin(), digest->end());
}

bool HasFormBody(const http::Request& request) {
  std::string_view type = request.headers.GetOr("Content-Type");
  // Without a ';' find returns npos and substr keeps the whole value.
  type = type.substr(0, type.find(';'));
  return EqualsIgnoreCase(TrimOws(type), "application/x-www-form-urlencoded");
}

std::vector<std::string> SplitScope(std::string_view scope) {
  std::vector<std::string> out;
  while (!scope.empty()) {
    const std::size_t space = scope.find(' ');
    // A space at position 0 adds nothing, so leading, doubled and trailing spaces leave no empty
    // entries: "openid  email " gives openid and email. Repeated scopes are kept.
    if (space != 0) out.emplace_back(scope.substr(0, space));
    if (space == std::string_view::npos) break;
    scope.remove_prefix(space + 1);
  }
  return out;
}

std::string JoinScope(const std::vector<std::string>& scopes) {
  std::string out;
  for (const std::string& scope : scopes) {
    if (!out.empty()) out.push_back(' ');
    out += scope;
  }
  return out;
}

http::Response ToResponse(oidc::TokenAnswer answer) {
  http::Response response;
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.headers.Add(name, value);
  response.body = std::move(answer.body);
  return response;
}

}  // namespace corvane::handlers
