// User administration for the one administrator: list, create, approve, delete, end sessions.
#pragma once

#include "access/access_snapshot.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/admin_guard.h"
#include "handlers/context.h"
#include "handlers/notifications.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

// The reference members refer to the Context's parts and copy none of them, so those must outlive
// this object. Having references also means an Admin cannot be assigned to.
class Admin {
 public:
  explicit Admin(const Context& context)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        clock_(context.clock),
        snapshot_(context.snapshot),
        admin_(context),
        notifications_(context) {}

  http::Response ListUsers(const http::Request& request) const;
  http::Response CreateUser(const http::Request& request) const;
  http::Response UpdateUser(const http::Request& request) const;
  http::Response DeleteUser(const http::Request& request) const;
  // POST /api/users/{id}/sessions/revoke: ends the user's sessions, keeps the account.
  http::Response RevokeUserSessions(const http::Request& request) const;

 private:
  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  // The one reference here that is not const: the endpoints are const methods, yet can still
  // change the snapshot through it.
  access::AccessSnapshot& snapshot_;
  // Built from the same Context, so it refers to the same snapshot and its next check sees a
  // change made through snapshot_.
  const AdminGuard admin_;
  const Notifications notifications_;
};

}  // namespace corvane::handlers
