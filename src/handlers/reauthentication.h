// Proof that the person at this browser holds the signed-in account's passkey now, asked for
// by the writes that change who can sign in as whom.
#pragma once

#include "auth/webauthn.h"
#include "common/clock.h"
#include "database/db.h"
#include "handlers/context.h"
#include "handlers/sign_in_guard.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Reauthentication {
 public:
  explicit Reauthentication(const Context& context)
      : sessions_(context.sessions),
        db_(context.db),
        clock_(context.clock),
        webAuthn_(context.relying_party),
        sign_in_(context) {}

  // POST /api/reauthenticate/begin and /finish: an assertion of the signed-in user's passkey
  // with user verification, which lets this browser make the writes
  // SignInGuard::RequireReauthentication guards for auth.reauthentication_window.
  http::Response BeginReauthentication(const http::Request& request) const;
  http::Response FinishReauthentication(const http::Request& request) const;

 private:
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  const auth::WebAuthn& webAuthn_;
  const SignInGuard sign_in_;
};

}  // namespace corvane::handlers
