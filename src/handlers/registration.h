// Passkey sign-up: an account and its first passkey, made in one ceremony.
#pragma once

#include "auth/webauthn.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/context.h"
#include "handlers/notifications.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Registration {
 public:
  explicit Registration(const Context& context)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        webAuthn_(context.relying_party),
        clock_(context.clock),
        notifications_(context),
        provider_on_(context.provider != nullptr) {}

  http::Response BeginRegistration(const http::Request& request) const;
  http::Response FinishRegistration(const http::Request& request) const;

 private:
  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const auth::WebAuthn& webAuthn_;
  const Clock& clock_;
  const Notifications notifications_;
  const bool provider_on_;  // the OpenID Connect provider wants the passkey's kind
};

}  // namespace corvane::handlers
