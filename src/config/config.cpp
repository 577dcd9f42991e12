// The two questions handlers ask of the configuration record: may this address register,
// and is it the administrator's.
#include "config/config.h"

#include <algorithm>

namespace corvane::config {

bool Config::IsEmailAllowed(std::string_view email) const {
  const std::vector<std::string>& allowed = Auth.AllowedEmails;
  return allowed.empty() || std::ranges::find(allowed, email) != allowed.end();
}

bool Config::IsAdmin(std::string_view email) const {
  return !Auth.AdminEmail.empty() && Auth.AdminEmail == email;
}

}  // namespace corvane::config
