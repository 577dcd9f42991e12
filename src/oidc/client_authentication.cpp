// Reading and judging client credentials.
#include "oidc/client_authentication.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"

namespace corvane::oidc {
namespace {

// Every refusal in this file is built here, so each call has to say whether the Authorization
// header was used.
std::unexpected<ClientAuthFailure> Refuse(ErrorCode code, std::string_view description,
                                          bool via_header) {
  return std::unexpected(ClientAuthFailure{MakeProtocolError(code, description), via_header});
}

std::string_view MethodName(ClientAuthMethod method) {
  switch (method) {
    case ClientAuthMethod::kNone: return "none";
    case ClientAuthMethod::kSecretBasic: return "client_secret_basic";
    case ClientAuthMethod::kSecretPost: return "client_secret_post";
  }
  return "none";
}

// Compares the scheme without regard to letter case and requires a space right after it. The size
// test guards the index, so "Basic" alone is refused; ReadBasic relies on a true result for its
// fixed offset.
bool StartsWithSchemeBasic(std::string_view value) {
  constexpr std::string_view kBasic = "basic";
  if (value.size() <= kBasic.size() || value[kBasic.size()] != ' ') return false;
  for (std::size_t i = 0; i < kBasic.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBasic[i]) return false;
  }
  return true;
}

// RFC 7617 credentials whose halves RFC 6749 section 2.3.1 form-encodes.
std::expected<ClientCredentials, ClientAuthFailure> ReadBasic(std::string_view value) {
  constexpr bool kHeader = true;
  if (!StartsWithSchemeBasic(value)) {
    return Refuse(ErrorCode::kInvalidClient, "the Authorization header is not Basic credentials",
                  kHeader);
  }
  // Six is the five letters of the scheme plus the space that StartsWithSchemeBasic has just
  // confirmed; further spaces are dropped by the loop.
  std::string_view encoded = value.substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  const auto decoded = crypto::DecodeBase64(encoded, crypto::Base64Alphabet::kStandard,
                                            crypto::Base64Padding::kPadded);
  if (!decoded) {
    return Refuse(ErrorCode::kInvalidClient, "the Basic credentials are not base64", kHeader);
  }
  // A view over the decoded bytes, not a copy: it must not be used after decoded is gone. The two
  // halves are decoded into values of their own below.
  const std::string_view pair(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  // The first colon splits the pair, so an id containing one must send it as %3A, while a secret
  // may contain plain colons: "app:a:b" gives the id "app" and the secret "a:b".
  const std::size_t colon = pair.find(':');
  if (colon == std::string_view::npos) {
    return Refuse(ErrorCode::kInvalidClient, "the Basic credentials have no colon", kHeader);
  }
  // Decoding has to follow the split; done before it, a %3A in the id would become a colon and
  // move the boundary.
  auto id = DecodeFormComponent(pair.substr(0, colon));
  auto secret = DecodeFormComponent(pair.substr(colon + 1));
  if (!id || !secret) {
    return Refuse(ErrorCode::kInvalidClient, "the Basic credentials are not form-encoded", kHeader);
  }
  if (id->empty()) {
    return Refuse(ErrorCode::kInvalidClient, "the Basic credentials have an empty client_id",
                  kHeader);
  }
  return ClientCredentials{ClientAuthMethod::kSecretBasic, std::move(*id), std::move(*secret)};
}

}  // namespace

std::expected<ClientCredentials, ClientAuthFailure> ReadClientCredentials(
    std::optional<std::string_view> authorization, const Form& body) {
  // Set by the header's mere presence, whatever its scheme, so a malformed header also counts as
  // an attempt to use it.
  const bool via_header = authorization.has_value();
  const auto body_id = body.Single("client_id");
  const auto body_secret = body.Single("client_secret");
  // The body is checked before the header is read, so a repeated client_id or client_secret is
  // reported as invalid_request even when the header is malformed too.
  if (!body_id || !body_secret) {
    return Refuse(ErrorCode::kInvalidRequest,
                  (!body_id ? body_id.error() : body_secret.error()).text(), via_header);
  }
  if (authorization) {
    auto basic = ReadBasic(*authorization);
    if (!basic) return basic;
    // This holds even if both secrets are equal: a request may use only one method.
    if (body_secret->has_value()) {
      return Refuse(ErrorCode::kInvalidRequest,
                    "client_secret in the body and Basic credentials are two authentication "
                    "methods at once",
                    via_header);
    }
    // The body id is compared with the form-decoded id from the header, so the encoding used in
    // the header makes no difference.
    if (body_id->has_value() && **body_id != basic->client_id) {
      return Refuse(ErrorCode::kInvalidRequest,
                    "client_id in the body differs from the Basic credentials", via_header);
    }
    return basic;
  }
  // From here on there is no header. A secret without an id is a malformed request, while neither
  // of them means that no client was named, hence the different codes.
  if (!body_id->has_value()) {
    if (body_secret->has_value()) {
      return Refuse(ErrorCode::kInvalidRequest, "client_secret without client_id", via_header);
    }
    return Refuse(ErrorCode::kInvalidClient, "no client authentication", via_header);
  }
  if (body_secret->has_value()) {
    return ClientCredentials{ClientAuthMethod::kSecretPost, std::string(**body_id),
                             std::string(**body_secret)};
  }
  // An id alone proves nothing yet. AuthenticateClient accepts this method only for a client whose
  // auth_methods contain kNone.
  return ClientCredentials{ClientAuthMethod::kNone, std::string(**body_id), {}};
}

std::expected<void, ClientAuthFailure> AuthenticateClient(const ClientCredentials& credentials,
                                                          const Client& client) {
  const bool via_header = credentials.method == ClientAuthMethod::kSecretBasic;
  // The method is judged before the secret, so a confidential client that sends only its id is
  // refused here and cannot reach the early return for kNone below.
  if (std::find(client.auth_methods.begin(), client.auth_methods.end(), credentials.method) ==
      client.auth_methods.end()) {
    return Refuse(
        ErrorCode::kInvalidClient,
        "the client may not authenticate with " + std::string(MethodName(credentials.method)),
        via_header);
  }
  if (credentials.method == ClientAuthMethod::kNone) return {};
  // The registry holds only the digest, so the presented secret is hashed the same way. Both sides
  // then have the same fixed length, whatever the length of the secret sent.
  const auto digest = crypto::Sha256(crypto::AsBytes(credentials.secret));
  // A failed hash is the server's fault and is kept apart from a wrong secret; it never counts as
  // a match.
  if (!digest) return Refuse(ErrorCode::kServerError, "hashing the secret failed", via_header);
  if (!crypto::ConstantTimeEqual(*digest, client.secret_hash)) {
    return Refuse(ErrorCode::kInvalidClient, "the client secret is wrong", via_header);
  }
  return {};
}

std::expected<const Client*, ClientAuthFailure> AuthenticateClient(
    std::optional<std::string_view> authorization, const Form& body, const ClientLookup& lookup) {
  auto credentials = ReadClientCredentials(authorization, body);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  // The id is still only a claim at this point; the pointer is returned only after the overload
  // above has accepted the credentials.
  const Client* client = lookup(credentials->client_id);
  if (client == nullptr) {
    return Refuse(ErrorCode::kInvalidClient, "unknown client",
                  credentials->method == ClientAuthMethod::kSecretBasic);
  }
  auto judged = AuthenticateClient(*credentials, *client);
  if (!judged) return std::unexpected(std::move(judged.error()));
  // The pointer comes straight from the lookup, so it is valid only while the registry lives.
  return client;
}

}  // namespace corvane::oidc
