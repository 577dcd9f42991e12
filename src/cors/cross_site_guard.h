// Which state-changing API requests a browser marks as sent from another origin: those are
// refused unless their origin is listed by name in the allowed origins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace corvane::cors {

class CrossSiteGuard {
 public:
  // Only entries without "*" admit: under a pattern such as "*.example.com", a script
  // injected into any sibling application would otherwise write as the administrator.
  explicit CrossSiteGuard(const std::vector<std::string>& allowed_origins);

  // True for POST, PUT and DELETE under /api/ whose Sec-Fetch-Site is present and neither
  // same-origin nor none, from an origin no exact entry names (origins compared without
  // regard to ASCII letter case). Requests without Sec-Fetch-Site are never refused: curl,
  // scripts and older browsers send none, and only a browser's mark says where a write came
  // from. Allocation-free.
  bool Refuses(std::string_view method, std::string_view path,
               std::optional<std::string_view> sec_fetch_site, std::string_view origin) const;
  bool Refuses(const http::Request& request) const;

 private:
  std::vector<std::string> exact_;
};

}  // namespace corvane::cors
