/*
 * Decides from the auth cookie whether a request is the administrator's. requireAdmin turns a no
 * from isAdmin into a ready 403 for the endpoint to return.
 */
#include "handlers/admin_guard.h"

#include "handlers/respond.h"
#include "handlers/revocations.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {
namespace {

constexpr Answer kAdminAccessRequired{403, "Admin access required"};

}  // namespace

bool AdminGuard::isAdmin(const http::Request& request) const {
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  if (fetched.error) return false;
  const sessions::AuthSession session(fetched.session);
  const auto email = session.UserEmail();
  // The null test must come first, and revocations are looked up only for an administrator's
  // address.
  return email && config_.IsAdmin(*email) && !Revoked(snapshot_, session);
}

std::optional<http::Response> AdminGuard::requireAdmin(const http::Request& request) const {
  if (isAdmin(request)) return std::nullopt;
  return Reply(kAdminAccessRequired);
}

}  // namespace corvane::handlers
