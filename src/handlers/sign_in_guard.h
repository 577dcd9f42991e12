// The checks of a signed-in person's own endpoints: who the auth cookie signs in, as the store
// has them now, and whether it carries a recent proof of their passkey.
#pragma once

#include <expected>
#include <optional>

#include "access/access_snapshot.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/context.h"
#include "handlers/respond.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class SignInGuard {
 public:
  explicit SignInGuard(const Context& context)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        clock_(context.clock),
        snapshot_(context.snapshot) {}

  // The user the auth cookie names, read back from the store (a cookie for a deleted account
  // is no sign-in), or the 401, 403 or 500 answer that says why there is none.
  std::expected<database::User, Answer> SignedInUser(const http::Request& request) const;
  // The 401 "Reauthentication required" answer unless the auth cookie holds a proof of its
  // user's passkey with user verification (a sign-in with the UV flag, or a reauthentication)
  // within auth.reauthentication_window and after the user's latest revocation; nothing when
  // it does. For the writes that change who can sign in as whom; the caller has checked the
  // sign-in itself.
  std::optional<http::Response> RequireReauthentication(const http::Request& request) const;

 private:
  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  const access::AccessSnapshot& snapshot_;
};

}  // namespace corvane::handlers
