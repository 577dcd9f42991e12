// Sign-in links: the administrator issues one for a user; whoever opens it gets a passkey for
// that user.
#pragma once

#include "auth/webauthn.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/admin_guard.h"
#include "handlers/context.h"
#include "handlers/sign_in_guard.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Enrolment {
 public:
  explicit Enrolment(const Context& context)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        clock_(context.clock),
        webAuthn_(context.relying_party),
        admin_(context),
        sign_in_(context),
        provider_on_(context.provider != nullptr) {}

  // POST /api/users/{id}/enrolment (administrator): a new one-time link for the user,
  // replacing the last. POST /api/enrolment/qr (administrator): the QR code of a link, as
  // SVG. POST /api/enrol/account: whose account a link is for, so that its page can say so
  // before anything is made. POST /api/enrol/begin and /finish: a passkey for the link's user.
  http::Response CreateEnrolmentLink(const http::Request& request) const;
  http::Response EnrolmentQRCode(const http::Request& request) const;
  http::Response EnrolmentLinkAccount(const http::Request& request) const;
  http::Response BeginEnrolment(const http::Request& request) const;
  http::Response FinishEnrolment(const http::Request& request) const;

 private:
  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  const auth::WebAuthn& webAuthn_;
  const AdminGuard admin_;
  const SignInGuard sign_in_;
  const bool provider_on_;  // the OpenID Connect provider wants the passkey's kind
};

}  // namespace corvane::handlers
