// Handlers: the one object whose methods answer the API, built once by New at start-up.
#pragma once

#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Handlers {
 public:
  // Front end's one setting: {"default_email": ...}. Never fails.
  http::Response GetConfig(const http::Request& request) const;

  // Endpoints of the passkey ceremonies, signed-in state and administration.
  http::Response BeginRegistration(const http::Request& request) const;
  http::Response FinishRegistration(const http::Request& request) const;
  http::Response BeginLogin(const http::Request& request) const;
  http::Response FinishLogin(const http::Request& request) const;
  http::Response Logout(const http::Request& request) const;
  http::Response GetAuthStatus(const http::Request& request) const;
  http::Response ListUsers(const http::Request& request) const;
  http::Response CreateUser(const http::Request& request) const;
  http::Response UpdateUser(const http::Request& request) const;
  http::Response DeleteUser(const http::Request& request) const;
  http::Response AuthCheck(const http::Request& request) const;

 private:
  friend Handlers New(const database::DB& db, const config::Config& config, Clock clock);
  Handlers(const database::DB& db, const config::Config& config, sessions::CookieSessionStore store)
      : db_(db), config_(config), store_(std::move(store)) {}

  const database::DB& db_;
  // The relying-party adapter joins here when it lands.
  const config::Config& config_;
  const sessions::CookieSessionStore store_;
};

// Builds the Handlers over the database and the loaded configuration, which must outlive
// them, and the cookie store signing with the configured session secret.
Handlers New(const database::DB& db, const config::Config& config, Clock clock = SystemNow);

// GET /health: {"status":"healthy"}; consults nothing.
http::Response HealthHandler(const http::Request& request);

}  // namespace corvane::handlers
