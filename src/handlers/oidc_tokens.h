// The OpenID Connect provider's token side: its published documents, the token endpoint, the
// userinfo and revocation endpoints and the end of a session. Built and routed only when the
// provider is on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/access_snapshot.h"
#include "common/clock.h"
#include "config/config.h"
#include "cors/client_origins.h"
#include "database/db.h"
#include "handlers/context.h"
#include "http/message.h"
#include "oidc/client.h"
#include "oidc/form.h"
#include "oidc/provider.h"
#include "oidc/token_response.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Tokens {
 public:
  // context.provider must not be null.
  explicit Tokens(const Context& context)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        clock_(context.clock),
        snapshot_(context.snapshot),
        provider_(*context.provider) {}

  // GET /.well-known/openid-configuration and /.well-known/oauth-authorization-server.
  http::Response Discovery(const http::Request& request) const;
  // GET /oidc/jwks.
  http::Response KeySet(const http::Request& request) const;
  // POST /oidc/token: the authorization_code and refresh_token grants.
  http::Response Token(const http::Request& request) const;
  // GET and POST /oidc/userinfo.
  http::Response Userinfo(const http::Request& request) const;
  // POST /oidc/revoke (RFC 7009).
  http::Response Revoke(const http::Request& request) const;
  // GET and POST /oidc/logout (RP-initiated logout).
  http::Response Logout(const http::Request& request) const;

 private:
  oidc::TokenAnswer CodeGrant(const oidc::Form& form, const oidc::Client& client) const;
  oidc::TokenAnswer RefreshGrant(const oidc::Form& form, const oidc::Client& client) const;
  // The user a grant is for when they may still have tokens: present, approved when approval
  // is required, not revoked since `auth_time`, and still inside `client`'s allow list; else
  // the invalid_grant text.
  std::expected<database::User, std::string> GrantUser(const oidc::Client& client,
                                                       std::int64_t user_id,
                                                       std::int64_t auth_time) const;
  // The ID token for `token` (an access token row) as issued now, signed for `client`.
  Result<std::string> IdToken(const oidc::Client& client, const database::OidcToken& token,
                              const database::User& user, const std::optional<std::string>& nonce,
                              const std::string& access_token) const;
  std::vector<std::string> GroupsOf(std::int64_t user_id) const;

  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  const access::AccessSnapshot& snapshot_;
  const oidc::Provider& provider_;
};

// The paths apps call cross-origin (the documents, token, userinfo, revocation) and their
// clients' origins, for the front door; nothing when `provider` is null.
cors::ClientOrigins ProviderOrigins(const oidc::Provider* provider);

}  // namespace corvane::handlers
