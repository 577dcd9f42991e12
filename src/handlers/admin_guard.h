// The administrator is whoever the signed cookie names with the admin_email address. The
// guard trusts the cookie, the revocations and the setting, not the store.
#pragma once

#include <optional>

#include "access/access_snapshot.h"
#include "config/config.h"
#include "handlers/context.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class AdminGuard {
 public:
  explicit AdminGuard(const Context& context)
      : config_(context.config), sessions_(context.sessions), snapshot_(context.snapshot) {}

  bool isAdmin(const http::Request& request) const;
  // The 403 "Admin access required" answer for everybody else, nothing for the administrator.
  std::optional<http::Response> requireAdmin(const http::Request& request) const;

 private:
  const config::Config& config_;
  const sessions::CookieSessionStore& sessions_;
  const access::AccessSnapshot& snapshot_;
};

}  // namespace corvane::handlers
