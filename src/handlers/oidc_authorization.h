// The provider's authorization endpoint: the request judged, the person signed in (again, when
// the app asks), let in by the app's allow list, asked for consent, and the code sent back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/access_snapshot.h"
#include "common/clock.h"
#include "config/config.h"
#include "crypto/hmac.h"
#include "database/db.h"
#include "handlers/context.h"
#include "handlers/sign_in_guard.h"
#include "http/message.h"
#include "oidc/authorization_request.h"
#include "oidc/form.h"
#include "oidc/provider.h"
#include "sessions/cookie_contents.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Authorization {
 public:
  // Built only when the provider is on: context.provider is not null.
  explicit Authorization(const Context& context);

  // GET and POST /oidc/authorize.
  http::Response Authorize(const http::Request& request) const;
  // POST /api/oidc/consent: the consent page's Allow or Deny, with the request again.
  http::Response Decide(const http::Request& request) const;

 private:
  enum class Decision { kNone, kAllow, kDeny };
  http::Response Run(const http::Request& request, const oidc::Form& form, int redirect_status,
                     Decision decision) const;
  http::Response RefusedPage(const oidc::Form& form, const oidc::ProtocolError& error) const;
  http::Response ToSignIn(const oidc::Form& form, bool fresh, std::int64_t now) const;
  http::Response Issue(const oidc::AuthorizationRequest& req, const database::User& user,
                       const sessions::AuthSession& session, int redirect_status,
                       std::int64_t now) const;
  http::Response RedirectError(const oidc::AuthorizationRequest& req, oidc::ErrorCode code,
                               std::string_view description, int redirect_status) const;
  bool Allowed(const oidc::Client& client, const database::User& user) const;
  // A value only this service can make: `at`, and a MAC of it with `purpose` and `bound`.
  std::string Seal(std::string_view purpose, std::string_view bound, std::int64_t at) const;
  // The second a sealed value carries, when it is genuine and at most ten minutes old.
  std::optional<std::int64_t> Unseal(std::string_view purpose, std::string_view bound,
                                     std::string_view value, std::int64_t now) const;

  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  const access::AccessSnapshot& snapshot_;
  const oidc::Provider& provider_;
  SignInGuard guard_;
  crypto::HmacSha256Key key_;
};

}  // namespace corvane::handlers
