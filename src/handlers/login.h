// Passkey sign-in, with an address typed and without one; both finish in FinishSignIn.
#pragma once

#include "auth/webauthn.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/context.h"
#include "http/message.h"
#include "sessions/cookie_contents.h"
#include "sessions/cookie_session_store.h"
#include "webauthn/ceremony_state.h"

namespace corvane::handlers {

class Login {
 public:
  explicit Login(const Context& context)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        clock_(context.clock),
        webAuthn_(context.relying_party),
        provider_on_(context.provider != nullptr) {}

  http::Response BeginLogin(const http::Request& request) const;
  http::Response FinishLogin(const http::Request& request) const;
  // Sign-in without an address: the assertion's user handle says whose passkey it is.
  http::Response BeginDiscoverableLogin(const http::Request& request) const;
  http::Response FinishDiscoverableLogin(const http::Request& request) const;

 private:
  // Where both sign-in paths meet once the user is known: the assertion verified against
  // `user`, the counter recorded, the browser signed in, the ceremony's members cleared by
  // `clear_ceremony` and the user returned.
  http::Response FinishSignIn(const http::Request& request,
                              sessions::CookieSession& ceremony_session,
                              void (sessions::WebAuthnSession::*clear_ceremony)(),
                              const database::User& stored, const auth::WebAuthnUser& user,
                              const webauthn::CeremonyState& state) const;

  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  const auth::WebAuthn& webAuthn_;
  const bool provider_on_;  // the OpenID Connect provider wants the passkey's kind
};

}  // namespace corvane::handlers
