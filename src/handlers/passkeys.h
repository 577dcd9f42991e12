// A person's passkeys: list, add, rename, remove; and the administrator's view of any user's.
#pragma once

#include "auth/webauthn.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/admin_guard.h"
#include "handlers/context.h"
#include "handlers/sign_in_guard.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

// Carries the context's configuration, sessions, store and relying party to the endpoints, and
// builds both guards from that same Context, so guards and endpoints work over one set of
// services. No member holds a pending ceremony: adding a passkey takes a begin and a finish
// request, and what the second needs from the first has to travel outside this object.
class Passkeys {
 public:
  explicit Passkeys(const Context& context)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        webAuthn_(context.relying_party),
        admin_(context),
        sign_in_(context) {}

  http::Response ListPasskeys(const http::Request& request) const;
  http::Response BeginAddPasskey(const http::Request& request) const;
  http::Response FinishAddPasskey(const http::Request& request) const;
  http::Response RenamePasskey(const http::Request& request) const;
  http::Response RemovePasskey(const http::Request& request) const;
  http::Response ListUserPasskeys(const http::Request& request) const;
  http::Response RemoveUserPasskey(const http::Request& request) const;

 private:
  // References, not copies: what they refer to must outlive this object.
  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const auth::WebAuthn& webAuthn_;
  const AdminGuard admin_;
  const SignInGuard sign_in_;
};

}  // namespace corvane::handlers
