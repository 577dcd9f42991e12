// What the provider publishes and what it does with a token once issued: the metadata and keys,
// the userinfo answer (RFC 6750's refusals) and revocation (RFC 7009).
#include <algorithm>
#include <string>
#include <vector>

#include "handlers/oidc_token_parts.h"
#include "handlers/oidc_tokens.h"
#include "handlers/revocations.h"
#include "log/log.h"
#include "oidc/bearer_token.h"
#include "oidc/client_authentication.h"
#include "oidc/discovery.h"
#include "oidc/id_token_claims.h"
#include "oidc/revocation_request.h"

namespace corvane::handlers {
namespace {

// Long enough that a relying party does not fetch the documents for every sign-in, short
// enough that a key added by a restart with a new client reaches every cache within minutes.
constexpr std::string_view kPublishedCaching = "public, max-age=300";

// Used for the metadata and the key set, the answers that may sit in shared caches for 300
// seconds. Answers about a token are marked no-store instead.
http::Response Published(std::string body) {
  http::Response response;
  response.headers.Set("Content-Type", "application/json");
  response.headers.Set("Cache-Control", kPublishedCaching);
  response.body = std::move(body);
  return response;
}

// An empty `error` stands for a request that brought no token at all: RFC 6750 wants a plain
// challenge then, without an error code. The status and the challenge are derived from the same
// value so that they agree.
http::Response BearerRefusal(const std::optional<oidc::ProtocolError>& error) {
  http::Response response;
  response.status = oidc::BearerStatus(error);
  response.headers.Set("WWW-Authenticate", oidc::BearerChallenge(error));
  response.headers.Set("Cache-Control", "no-store");
  return response;
}

http::Response InvalidToken(std::string_view description) {
  return BearerRefusal(oidc::MakeProtocolError(oidc::ErrorCode::kInvalidToken, description));
}

// The cause goes to the log under `doing`, while the client gets a bare status with no body. A
// busy store gives 503, which invites a retry; other kinds give 500.
http::Response StoreFailure(std::string_view doing, const Error& error) {
  log::Structured().Error(std::string(doing) + ": " + error.text());
  http::Response response;
  response.status = error.kind == ErrorKind::kBusy ? 503 : 500;
  response.headers.Set("Cache-Control", "no-store");
  return response;
}

}  // namespace

cors::ClientOrigins ProviderOrigins(const oidc::Provider* provider) {
  cors::ClientOrigins out;
  if (provider == nullptr) return out;
  for (const std::string_view path :
       {oidc::kDiscoveryPath, oidc::kServerMetadataPath, oidc::kKeySetPath, oidc::kTokenPath,
        oidc::kUserinfoPath, oidc::kRevocationPath}) {
    out.paths.emplace_back(path);
  }
  for (const oidc::Client& client : provider->clients()) {
    for (const std::string& origin : client.origins) {
      // Several clients may share an origin, and each is listed once, in the order first met. The
      // linear search runs once for each configured origin.
      if (std::find(out.origins.begin(), out.origins.end(), origin) == out.origins.end()) {
        out.origins.push_back(origin);
      }
    }
  }
  return out;
}

http::Response Tokens::Discovery(const http::Request& /*request*/) const {
  std::vector<crypto::JwsAlgorithm> algorithms;
  // The advertised algorithms are read off the keys the provider holds, the same set KeySet
  // publishes, so the two documents describe the same keys.
  for (const crypto::SigningKey* key : provider_.keys().All()) {
    algorithms.push_back(key->algorithm());
  }
  auto document = oidc::DiscoveryDocument(config_.Oidc.Issuer, algorithms);
  if (!document) {
    log::Structured().Error("Failed to write the provider's metadata: " + document.error().text());
    http::Response response;
    response.status = 500;
    return response;
  }
  return Published(std::move(*document));
}

http::Response Tokens::KeySet(const http::Request& /*request*/) const {
  return Published(oidc::KeySetDocument(provider_.keys().All()));
}

// Finds the token in the header or the form, looks its hash up and then checks the row before the
// person: kind, revocation, expiry, client, user. The row alone is not enough, because approval,
// allow list and group membership may have changed since the token was issued.
http::Response Tokens::Userinfo(const http::Request& request) const {
  std::optional<oidc::Form> form;
  // The body is parsed only for a form POST. For other requests `form` stays empty and
  // ExtractBearerToken gets a null pointer, leaving the Authorization header as the source.
  if (request.method == "POST" && HasFormBody(request)) {
    auto parsed = oidc::Form::Parse(request.body);
    if (!parsed) {
      return BearerRefusal(
          oidc::MakeProtocolError(oidc::ErrorCode::kInvalidRequest, parsed.error().text()));
    }
    form = std::move(*parsed);
  }
  const auto bearer =
      oidc::ExtractBearerToken(request.headers.Get("Authorization"), form ? &*form : nullptr);
  if (!bearer) return BearerRefusal(bearer.error());
  // Two layers: the outer one fails when the request presents a token wrongly, the inner one is
  // empty when it presents none.
  if (!*bearer) return BearerRefusal(std::nullopt);
  auto hash = TokenHash(**bearer);
  if (!hash) return StoreFailure("Failed to hash a token", hash.error());
  auto token = db_.GetOidcToken(*hash);
  if (!token) {
    // An unknown token is the caller's problem and gets a challenge; other read errors are the
    // service's and get a 5xx, so that a client does not drop a good token over them.
    if (token.error().kind == ErrorKind::kNotFound) return InvalidToken("the token is unknown");
    return StoreFailure("Failed to read an access token", token.error());
  }
  // Refresh tokens live in the same table under the same kind of hash, so one sent here would be
  // found. Without this check it would work as an access token.
  if (token->kind != database::OidcTokenKind::kAccess) {
    return InvalidToken("the token is not an access token");
  }
  if (token->revoked_at) return InvalidToken("the token is revoked");
  // A token is already expired in the second equal to expires_at: one with expires_at 1000 is last
  // accepted at 999.
  if (token->expires_at <= NowSeconds(clock_)) return InvalidToken("the token is expired");
  const oidc::Client* client = provider_.Find(token->client_id);
  if (client == nullptr) return InvalidToken("the token's client is no longer registered");
  // auth_time is the time of the sign-in, not of the token's issue, so a revocation after the
  // sign-in also ends tokens refreshed later.
  auto user = GrantUser(*client, token->user_id, token->auth_time);
  if (!user) return InvalidToken(user.error());
  // The initializer is positional, so its order must match the fields of UserClaimsInput. The
  // scopes come from the token's row, which after a narrowed refresh may hold fewer than the
  // person first granted.
  const oidc::UserClaimsInput input{user->ID,
                                    user->Email,
                                    user->DisplayName,
                                    GroupsOf(user->ID),
                                    config_.Oidc.EmailVerified,
                                    SplitScope(token->scope)};
  auto claims = oidc::UserinfoClaimsJson(input);
  if (!claims) return StoreFailure("Failed to write the userinfo answer", claims.error());
  http::Response response;
  response.headers.Set("Content-Type", "application/json");
  response.headers.Set("Cache-Control", "no-store");
  response.body = std::move(*claims);
  return response;
}

// Authenticates the client, finds the token by its hash and revokes it if it is that client's own.
// Unknown tokens, other clients' tokens and revoked ones all end in the same `done` answer.
http::Response Tokens::Revoke(const http::Request& request) const {
  const auto refuse = [](oidc::ErrorCode code, std::string_view description) {
    return ToResponse(oidc::TokenErrorAnswer(oidc::MakeProtocolError(code, description), false));
  };
  if (!HasFormBody(request)) {
    return refuse(oidc::ErrorCode::kInvalidRequest,
                  "the body must be application/x-www-form-urlencoded");
  }
  auto form = oidc::Form::Parse(request.body);
  if (!form) return refuse(oidc::ErrorCode::kInvalidRequest, form.error().text());
  const auto client =
      oidc::AuthenticateClient(request.headers.Get("Authorization"), *form,
                               [this](std::string_view id) { return provider_.Find(id); });
  if (!client) {
    // The flag says whether the client used the Authorization header, which decides how the
    // refusal is worded at protocol level: RFC 6749 asks for a WWW-Authenticate challenge in that
    // case. The other refusals here pass false.
    return ToResponse(
        oidc::TokenErrorAnswer(client.error().error, client.error().via_authorization_header));
  }
  auto revocation = oidc::ParseRevocationRequest(*form);
  if (!revocation) return ToResponse(oidc::TokenErrorAnswer(revocation.error(), false));
  auto hash = TokenHash(revocation->token);
  if (!hash) return StoreFailure("Failed to hash a token", hash.error());
  http::Response done;
  done.headers.Set("Cache-Control", "no-store");
  // One lookup serves access and refresh tokens alike, so the kind is not checked before revoking.
  auto token = db_.GetOidcToken(*hash);
  if (!token) {
    // An unknown token is answered as a revoked one (RFC 7009 section 2.2).
    if (token.error().kind == ErrorKind::kNotFound) return done;
    return StoreFailure("Failed to read a token to revoke", token.error());
  }
  // Another client's token stays; the answer does not tell it apart.
  if (token->client_id != (*client)->id) return done;
  // Revocation is by hash, and expiry is not looked at first: an expired token whose row is still
  // there is marked too. A failed write must not be reported as done, as the client would then
  // believe the token dead.
  if (auto revoked = db_.RevokeOidcToken(*hash, NowSeconds(clock_)); !revoked) {
    return StoreFailure("Failed to revoke a token", revoked.error());
  }
  return done;
}

}  // namespace corvane::handlers
