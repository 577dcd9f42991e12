// The questions handlers ask of the configuration record: may this address register, is it
// the administrator's, and do the cookies carry Secure.
#include "config/config.h"

#include <algorithm>

#include "common/ascii.h"

namespace corvane::config {

bool Config::IsEmailAllowed(std::string_view email) const {
  const std::vector<std::string>& allowed = Auth.AllowedEmails;
  return allowed.empty() || std::ranges::find(allowed, email) != allowed.end();
}

bool Config::IsAdmin(std::string_view email) const {
  return !Auth.AdminEmail.empty() && Auth.AdminEmail == email;
}

bool Config::SecureCookies() const {
  switch (Auth.CookieSecure) {
    case CookieSecureMode::kAlways: return true;
    case CookieSecureMode::kNever: return false;
    case CookieSecureMode::kAuto: break;
  }
  // No origin at all says nothing about TLS, so it keeps the attribute off as before.
  const std::vector<std::string>& origins = WebAuthn.RPOrigins;
  return !origins.empty() && std::ranges::all_of(origins, [](std::string_view origin) {
    constexpr std::string_view kHttps = "https://";
    return origin.size() > kHttps.size() &&
           EqualsIgnoreCase(origin.substr(0, kHttps.size()), kHttps);
  });
}

}  // namespace corvane::config
