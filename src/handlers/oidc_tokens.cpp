// The token endpoint (RFC 6749 sections 4.1.3 and 6, OpenID Connect Core section 3.1.3). Every
// refusal is a protocol answer; a store failure is the one 5xx. Codes, tokens, verifiers and
// secrets never reach a log line.
#include <algorithm>
#include <utility>

#include "crypto/jws.h"
#include "handlers/oidc_token_parts.h"
#include "handlers/oidc_tokens.h"
#include "handlers/revocations.h"
#include "log/log.h"
#include "oidc/client_authentication.h"
#include "oidc/id_token_claims.h"
#include "oidc/pkce.h"

namespace corvane::handlers {
namespace {

using oidc::ErrorCode;

// The false marks a refusal that is not about credentials in the Authorization header; failed
// client authentication builds its own answer with the real flag.
oidc::TokenAnswer Refuse(ErrorCode code, std::string_view description) {
  return oidc::TokenErrorAnswer(oidc::MakeProtocolError(code, description), false);
}

// The store or the signer failed: nothing the client did, so not a 4xx.
oidc::TokenAnswer Failed(std::string_view doing, const Error& error) {
  // The detail stays in the log and the client reads a fixed text. The protocol answer is built
  // first for its body and headers, then its status is replaced: 503 when the store was busy, 500
  // otherwise.
  log::Structured().Error(std::string(doing) + ": " + error.text());
  oidc::TokenAnswer answer = Refuse(ErrorCode::kServerError, "the service failed; try again later");
  answer.status = error.kind == ErrorKind::kBusy ? 503 : 500;
  return answer;
}

bool Has(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// `amr` is stored as one space-separated string, so the scope splitter fits it. "swk mfa" gives
// {true, true}, "swk" gives {true, false}, and an empty string gives two false flags. Whole values
// are compared, not substrings.
oidc::AuthenticationFlags FlagsOf(std::string_view amr) {
  const std::vector<std::string> values = SplitScope(amr);
  return {Has(values, "swk"), Has(values, "mfa")};
}

std::chrono::sys_seconds At(std::int64_t seconds) {
  return std::chrono::sys_seconds(std::chrono::seconds(seconds));
}

}  // namespace

// Checks run from the outside in: body type, form syntax, client, then grant_type. The grants
// therefore get an authenticated client and a parsed form, and need not check either again.
http::Response Tokens::Token(const http::Request& request) const {
  if (!HasFormBody(request)) {
    return ToResponse(
        Refuse(ErrorCode::kInvalidRequest, "the body must be application/x-www-form-urlencoded"));
  }
  auto form = oidc::Form::Parse(request.body);
  if (!form) return ToResponse(Refuse(ErrorCode::kInvalidRequest, form.error().text()));
  const auto client =
      oidc::AuthenticateClient(request.headers.Get("Authorization"), *form,
                               [this](std::string_view id) { return provider_.Find(id); });
  if (!client) {
    return ToResponse(
        oidc::TokenErrorAnswer(client.error().error, client.error().via_authorization_header));
  }
  // Single separates an error in the parameter (outer layer) from its absence (inner optional),
  // hence the two tests before `**grant` may be read.
  const auto grant = form->Single("grant_type");
  if (!grant) return ToResponse(Refuse(ErrorCode::kInvalidRequest, grant.error().text()));
  if (!*grant) return ToResponse(Refuse(ErrorCode::kInvalidRequest, "grant_type is missing"));
  if (**grant == "authorization_code") return ToResponse(CodeGrant(*form, **client));
  if (**grant == "refresh_token") return ToResponse(RefreshGrant(*form, **client));
  return ToResponse(Refuse(ErrorCode::kUnsupportedGrantType,
                           "grant_type " + oidc::Quote(**grant) + " is not supported"));
}

// Turns a code into tokens in three stages: check the code's row against the request, prepare the
// token rows and sign the ID token in memory, then let the store redeem the code and insert the
// rows in one call. Until that call nothing is written, apart from the revocation for a reused
// code.
oidc::TokenAnswer Tokens::CodeGrant(const oidc::Form& form, const oidc::Client& client) const {
  const auto code = form.Single("code");
  const auto redirect_uri = form.Single("redirect_uri");
  const auto verifier = form.Single("code_verifier");
  // The parameter errors are dealt with together, so that below only absence is left to test. The
  // verifier may be absent here; whether that is allowed depends on the stored challenge and the
  // client.
  for (const auto* value : {&code, &redirect_uri, &verifier}) {
    if (!*value) return Refuse(ErrorCode::kInvalidRequest, value->error().text());
  }
  if (!*code) return Refuse(ErrorCode::kInvalidRequest, "code is missing");
  if (!*redirect_uri) return Refuse(ErrorCode::kInvalidRequest, "redirect_uri is missing");
  auto code_hash = TokenHash(**code);
  if (!code_hash) return Failed("Failed to hash a code", code_hash.error());
  auto stored = db_.GetAuthorizationCode(*code_hash);
  if (!stored) {
    if (stored.error().kind == ErrorKind::kNotFound) {
      return Refuse(ErrorCode::kInvalidGrant, "the code is unknown or expired");
    }
    return Failed("Failed to read an authorization code", stored.error());
  }
  // This comes before the reuse check, so a client holding someone else's code cannot set off the
  // revocation of the tokens that code produced.
  if (stored->client_id != client.id) {
    return Refuse(ErrorCode::kInvalidGrant, "the code was issued to another client");
  }
  // Read once and used for the expiry check, the rows and the redemption, so all of them agree on
  // the same second.
  const std::int64_t now = NowSeconds(clock_);
  // Tested before expiry on purpose: a code replayed after it has run out must still lead to the
  // revocation. The redirect URI and verifier are not looked at either, since a second use is
  // refused whatever they hold.
  if (stored->used_at) {
    // The store revokes what the first redemption issued and answers kConflict.
    if (auto redeemed = db_.RedeemAuthorizationCode(*code_hash, now, {});
        !redeemed && redeemed.error().kind != ErrorKind::kConflict &&
        redeemed.error().kind != ErrorKind::kNotFound) {
      return Failed("Failed to revoke the tokens of a reused code", redeemed.error());
    }
    return Refuse(ErrorCode::kInvalidGrant, "the code was used before");
  }
  // Same text as for a code that is not found, because an expired row may or may not still be in
  // the store. The second equal to expires_at counts as expired.
  if (stored->expires_at <= now) {
    return Refuse(ErrorCode::kInvalidGrant, "the code is unknown or expired");
  }
  // An exact string comparison with the URI of the authorization request, without any
  // normalization: a trailing slash more or less is a refusal.
  if (**redirect_uri != stored->redirect_uri) {
    return Refuse(ErrorCode::kInvalidGrant,
                  "redirect_uri differs from the one the code was issued for");
  }
  // Takes both values as optionals, so the check can judge a verifier sent without a challenge as
  // well as one that is missing or wrong.
  if (auto checked = oidc::CheckCodeVerifier(*verifier, stored->code_challenge); !checked) {
    return oidc::TokenErrorAnswer(checked.error(), false);
  }
  // Decided by the stored challenge, not by the verifier sent now: a code issued without a
  // challenge has nothing to prove, and a public client has no secret to make up for it.
  if ((client.is_public || client.require_pkce) && !stored->code_challenge) {
    return Refuse(ErrorCode::kInvalidGrant,
                  "the code was issued without PKCE, which this client "
                  "must use");
  }
  // Asked again here because the person may have lost approval, access or the sign-in between the
  // authorization and this request.
  auto user = GrantUser(client, stored->user_id, stored->auth_time);
  if (!user) return Refuse(ErrorCode::kInvalidGrant, user.error());

  const std::vector<std::string> scopes = SplitScope(stored->scope);
  auto family = NewFamily();
  auto access_text = NewTokenText();
  // Made and hashed even when no refresh token will be issued, which keeps the error handling in
  // one place; it is then simply dropped.
  auto refresh_text = NewTokenText();
  if (!family || !access_text || !refresh_text) {
    return Failed(
        "Failed to make a token",
        !family ? family.error() : (!access_text ? access_text.error() : refresh_text.error()));
  }
  auto access_hash = TokenHash(*access_text);
  auto refresh_hash = TokenHash(*refresh_text);
  if (!access_hash || !refresh_hash) {
    return Failed("Failed to hash a token",
                  !access_hash ? access_hash.error() : refresh_hash.error());
  }
  const auto& settings = config_.Oidc;
  // The row holds the hash, while `access_text` is kept for the answer: it is the one place the
  // token can still be read from.
  database::OidcToken access;
  access.token_hash = std::move(*access_hash);
  access.kind = database::OidcTokenKind::kAccess;
  access.client_id = client.id;
  access.user_id = user->ID;
  // The access token and the refresh token copied from it below share this id, which ties together
  // what one redemption issued.
  access.family = *family;
  access.scope = stored->scope;
  access.auth_time = stored->auth_time;
  access.amr = stored->amr;
  access.sid = stored->sid;
  access.issued_at = now;
  access.expires_at = now + settings.AccessTokenLifetime.count();
  std::vector<database::OidcToken> rows{access};
  // A refresh token needs either the offline_access scope in the grant or the client's own
  // setting; one of them is enough.
  const bool offline = Has(scopes, "offline_access") || client.offline_access;
  if (offline) {
    database::OidcToken refresh = access;
    refresh.token_hash = std::move(*refresh_hash);
    refresh.kind = database::OidcTokenKind::kRefresh;
    // The family's end is fixed here and carried through later rotations. With now 1000, a
    // lifetime of 2000 and an idle time of 600, the family ends at 3000 and this token at
    // min(1600, 3000) = 1600.
    refresh.family_expires_at = now + settings.RefreshTokenLifetime.count();
    refresh.expires_at =
        std::min(now + settings.RefreshTokenIdle.count(), *refresh.family_expires_at);
    rows.push_back(std::move(refresh));
  }
  // Signed before the code is redeemed, so a signing failure leaves the code unused and the client
  // can try again.
  auto id_token = IdToken(client, access, *user, stored->nonce, *access_text);
  if (!id_token) return Failed("Failed to sign an ID token", id_token.error());
  // This call decides, not the read of used_at above. Two requests with the same code can both
  // pass that read; the one the store answers with kConflict gets a refusal and its prepared
  // tokens are not sent.
  if (auto redeemed = db_.RedeemAuthorizationCode(*code_hash, now, std::move(rows)); !redeemed) {
    if (redeemed.error().kind == ErrorKind::kConflict) {
      return Refuse(ErrorCode::kInvalidGrant, "the code was used before");
    }
    if (redeemed.error().kind == ErrorKind::kNotFound) {
      return Refuse(ErrorCode::kInvalidGrant, "the code is unknown or expired");
    }
    return Failed("Failed to redeem an authorization code", redeemed.error());
  }
  oidc::IssuedTokens issued{*access_text, settings.AccessTokenLifetime.count(),
                            std::move(*id_token), std::nullopt, scopes};
  if (offline) issued.refresh_token = std::move(*refresh_text);
  auto answer = oidc::TokenSuccessAnswer(issued);
  if (!answer) return Failed("Failed to write a token answer", answer.error());
  return std::move(*answer);
}

// Replaces a refresh token by a new access and refresh pair. This code checks kind, client, scope
// and user; whether the old token is expired, revoked or already used is left to
// RotateRefreshToken, which answers kNotFound or kConflict.
oidc::TokenAnswer Tokens::RefreshGrant(const oidc::Form& form, const oidc::Client& client) const {
  const auto refresh_token = form.Single("refresh_token");
  const auto scope = form.Single("scope");
  if (!refresh_token) return Refuse(ErrorCode::kInvalidRequest, refresh_token.error().text());
  if (!scope) return Refuse(ErrorCode::kInvalidRequest, scope.error().text());
  if (!*refresh_token) return Refuse(ErrorCode::kInvalidRequest, "refresh_token is missing");
  auto old_hash = TokenHash(**refresh_token);
  if (!old_hash) return Failed("Failed to hash a token", old_hash.error());
  auto old = db_.GetOidcToken(*old_hash);
  if (!old) {
    if (old.error().kind == ErrorKind::kNotFound) {
      return Refuse(ErrorCode::kInvalidGrant, "the refresh token is unknown");
    }
    return Failed("Failed to read a refresh token", old.error());
  }
  // Another client's token is refused without touching it: presenting it proves nothing.
  if (old->kind != database::OidcTokenKind::kRefresh || old->client_id != client.id) {
    return Refuse(ErrorCode::kInvalidGrant, "the refresh token was not issued to this client");
  }
  const std::vector<std::string> granted = SplitScope(old->scope);
  std::vector<std::string> scopes = granted;
  // Without a scope parameter the full grant is used again. With one the access token may be
  // narrowed but not widened.
  if (*scope) {
    if (SplitScope(**scope).empty()) return Refuse(ErrorCode::kInvalidScope, "scope is empty");
    scopes.clear();
    // With "openid email profile" granted, asking for "openid email openid" yields openid and
    // email: repeats are dropped and the order asked for is kept. One scope outside the grant
    // refuses the whole request.
    for (std::string& asked : SplitScope(**scope)) {
      if (!Has(granted, asked)) {
        return Refuse(ErrorCode::kInvalidScope,
                      "scope " + oidc::Quote(asked) + " was not granted with the refresh token");
      }
      if (!Has(scopes, asked)) scopes.push_back(std::move(asked));
    }
  }
  const std::int64_t now = NowSeconds(clock_);
  auto user = GrantUser(client, old->user_id, old->auth_time);
  if (!user) {
    // Ended for good: the family must not outlive the person's revocation in the store either.
    if (auto revoked = db_.RevokeOidcToken(*old_hash, now); !revoked) {
      log::Structured().Error("Failed to revoke a refresh token: " + revoked.error().text());
    }
    return Refuse(ErrorCode::kInvalidGrant, user.error());
  }
  auto access_text = NewTokenText();
  auto refresh_text = NewTokenText();
  if (!access_text || !refresh_text) {
    return Failed("Failed to make a token",
                  !access_text ? access_text.error() : refresh_text.error());
  }
  auto access_hash = TokenHash(*access_text);
  auto refresh_hash = TokenHash(*refresh_text);
  if (!access_hash || !refresh_hash) {
    return Failed("Failed to hash a token",
                  !access_hash ? access_hash.error() : refresh_hash.error());
  }
  const auto& settings = config_.Oidc;
  // Copying the old row carries over client, user, family, sid, amr and auth_time, so the new
  // token still points to the original sign-in. Whatever belongs to the old token itself must be
  // overwritten or reset below.
  database::OidcToken access = *old;
  access.token_hash = std::move(*access_hash);
  access.kind = database::OidcTokenKind::kAccess;
  access.scope = JoinScope(scopes);
  access.issued_at = now;
  access.expires_at = now + settings.AccessTokenLifetime.count();
  // The family's end concerns refresh tokens; CodeGrant leaves it unset on access tokens as well.
  access.family_expires_at.reset();
  access.revoked_at.reset();
  access.rotated_at.reset();
  // The new refresh token keeps the scope of the one it replaces (RFC 6749 section 6).
  database::OidcToken refresh = *old;
  refresh.token_hash = std::move(*refresh_hash);
  refresh.issued_at = now;
  // Each rotation restarts the idle time but cannot pass the family's end. With an idle time of
  // 600 and a family ending at 3000, a rotation at 2500 gives min(3100, 3000) = 3000.
  refresh.expires_at = now + settings.RefreshTokenIdle.count();
  if (old->family_expires_at)
    refresh.expires_at = std::min(refresh.expires_at, *old->family_expires_at);
  refresh.revoked_at.reset();
  refresh.rotated_at.reset();
  std::string id_token;
  // Tested on the scopes of this request, so a refresh narrowed to leave out openid gets no ID
  // token. The nonce is left out because it is kept with the code, and a token row has none to
  // pass.
  if (Has(scopes, "openid")) {
    auto signed_token = IdToken(client, access, *user, std::nullopt, *access_text);
    if (!signed_token) return Failed("Failed to sign an ID token", signed_token.error());
    id_token = std::move(*signed_token);
  }
  // The last step that can refuse: the store retires the old token and inserts both rows together.
  // Everything that can fail before it, signing included, has run by now, so such a failure does
  // not cost the client its old token.
  if (auto rotated = db_.RotateRefreshToken(*old_hash, now, {access, refresh}); !rotated) {
    if (rotated.error().kind == ErrorKind::kConflict) {
      return Refuse(ErrorCode::kInvalidGrant,
                    "the refresh token was used before; its tokens are revoked");
    }
    if (rotated.error().kind == ErrorKind::kNotFound) {
      return Refuse(ErrorCode::kInvalidGrant, "the refresh token is expired or revoked");
    }
    return Failed("Failed to rotate a refresh token", rotated.error());
  }
  auto answer = oidc::TokenSuccessAnswer({*access_text, settings.AccessTokenLifetime.count(),
                                          std::move(id_token), std::move(*refresh_text), scopes});
  if (!answer) return Failed("Failed to write a token answer", answer.error());
  return std::move(*answer);
}

// Shared by both grants and by userinfo, so a change here applies to issuing and using tokens
// alike. The error is the text shown to the client, which is why store details go to the log
// instead.
std::expected<database::User, std::string> Tokens::GrantUser(const oidc::Client& client,
                                                             std::int64_t user_id,
                                                             std::int64_t auth_time) const {
  auto user = db_.GetUser(user_id);
  if (!user) {
    if (user.error().kind != ErrorKind::kNotFound) {
      log::Structured().Error("Failed to look up user: " + user.error().text());
      return std::unexpected("the user could not be read; try again later");
    }
    return std::unexpected("the user no longer exists");
  }
  // Read from the configuration on each call's way through: without required approval the user's
  // Approved flag is ignored.
  if (config_.Auth.RequireApproval && !user->Approved) {
    return std::unexpected("the user is not approved");
  }
  // auth_time is never after a token's issue: a revocation since the sign-in voids all of it.
  if (snapshot_.Voids(user_id, auth_time)) {
    return std::unexpected("the user's sign-in was revoked");
  }
  // A person taken out of the app's allow list since the sign-in loses its tokens at their next
  // use, as they would be kept out at the next authorization.
  if (!oidc::MayUse(client, user->Email, access::GroupNames(snapshot_.GroupsOf(user_id)))) {
    return std::unexpected("the user may no longer use this client");
  }
  return std::move(*user);
}

// Builds the claims from the access token's row, so the ID token has the same issue and expiry
// time as the access token it comes with. The row's scope also selects what the claims may hold.
Result<std::string> Tokens::IdToken(const oidc::Client& client, const database::OidcToken& token,
                                    const database::User& user,
                                    const std::optional<std::string>& nonce,
                                    const std::string& access_token) const {
  oidc::IdTokenInput input;
  input.issuer = config_.Oidc.Issuer;
  input.client_id = client.id;
  input.user = {user.ID,
                user.Email,
                user.DisplayName,
                GroupsOf(user.ID),
                config_.Oidc.EmailVerified,
                SplitScope(token.scope)};
  input.issued_at = At(token.issued_at);
  input.expires_at = At(token.expires_at);
  input.auth_time = At(token.auth_time);
  input.session_id = token.sid;
  input.authentication = FlagsOf(token.amr);
  input.nonce = nonce;
  // The token's text is needed, not its stored hash: OpenID Connect's at_hash is computed from the
  // text, with the hash function of the signing algorithm.
  input.access_token = access_token;
  // Must be the algorithm of the key picked below, since both the claims and the signature depend
  // on it.
  input.algorithm = client.signing_alg;
  auto claims = oidc::IdTokenClaimsJson(input);
  if (!claims) return claims;
  return crypto::SignCompact(provider_.keys().For(client.signing_alg), *claims);
}

std::vector<std::string> Tokens::GroupsOf(std::int64_t user_id) const {
  // The store is asked first, so a change of groups shows at once. On any error this falls back to
  // the snapshot without logging, and sign-in goes on.
  if (auto groups = db_.GetUserGroups(user_id)) return std::move(*groups);
  // The snapshot is at most a refresh behind the store.
  const access::UserGroups* groups = snapshot_.GroupsOf(user_id);
  // No entry in the snapshot gives an empty list rather than an error, so the token is issued
  // without groups.
  return groups == nullptr ? std::vector<std::string>{} : groups->names;
}

}  // namespace corvane::handlers
