// The decision alone; the refusal's answer and log line belong to the handlers.
#include "cors/cross_site_guard.h"

#include <algorithm>

#include "common/ascii.h"

namespace corvane::cors {
namespace {

bool ChangesState(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "DELETE";
}

}  // namespace

CrossSiteGuard::CrossSiteGuard(const std::vector<std::string>& allowed_origins) {
  for (const auto& entry : allowed_origins) {
    // An opaque origin ("null") names no site at all: every sandboxed frame sends it.
    if (entry.find('*') != std::string::npos || EqualsIgnoreCase(entry, "null")) continue;
    exact_.push_back(entry);
  }
}

bool CrossSiteGuard::Refuses(std::string_view method, std::string_view path,
                             std::optional<std::string_view> sec_fetch_site,
                             std::string_view origin) const {
  if (!sec_fetch_site || !ChangesState(method) || !path.starts_with("/api/")) return false;
  if (EqualsIgnoreCase(*sec_fetch_site, "same-origin") ||
      EqualsIgnoreCase(*sec_fetch_site, "none")) {
    return false;
  }
  if (origin.empty()) return true;
  return std::none_of(exact_.begin(), exact_.end(), [origin](const std::string& entry) {
    return EqualsIgnoreCase(entry, origin);
  });
}

bool CrossSiteGuard::Refuses(const http::Request& request) const {
  // Method first: every read, /auth above all, passes without a header lookup.
  if (!ChangesState(request.method)) return false;
  return Refuses(request.method, request.path, request.headers.Get("Sec-Fetch-Site"),
                 request.headers.GetOr("Origin"));
}

}  // namespace corvane::cors
