// The signed-in state: logout, the front end's status query, and the forward-auth gate.
#pragma once

#include "access/access_rules.h"
#include "access/access_snapshot.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/context.h"
#include "http/message.h"
#include "metrics/registry.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class SignedIn {
 public:
  // `rules` as compiled from the access section (none: /auth lets every signed-in person
  // through).
  SignedIn(const Context& context, access::AccessRules rules)
      : config_(context.config),
        sessions_(context.sessions),
        db_(context.db),
        clock_(context.clock),
        snapshot_(context.snapshot),
        rules_(std::move(rules)),
        metrics_(context.metrics) {}

  http::Response Logout(const http::Request& request) const;
  // POST /api/logout/all: revokes every sign-in of the signed-in user, this one included.
  http::Response LogoutAll(const http::Request& request) const;
  http::Response GetAuthStatus(const http::Request& request) const;
  // GET and HEAD /auth: the reverse proxy's question, asked for every request it passes on.
  http::Response AuthCheck(const http::Request& request) const;

 private:
  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const database::DB& db_;
  const Clock& clock_;
  access::AccessSnapshot& snapshot_;
  access::AccessRules rules_;         // not const, so that the Handlers can move
  metrics::Registry* const metrics_;  // null: metrics off
};

}  // namespace corvane::handlers
