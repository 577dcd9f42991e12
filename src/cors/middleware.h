// The cross-origin layer in front of the router: answers preflight requests itself and adds
// the cross-origin headers to every other answer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/handler.h"

namespace corvane::cors {

struct Config {
  std::vector<std::string> AllowedOrigins;
  std::vector<std::string> AllowedMethods{"GET", "POST", "PUT", "DELETE", "OPTIONS"};
  std::vector<std::string> AllowedHeaders{"*"};
  bool AllowCredentials = true;
};

using Middleware = std::function<http::Handler(http::Handler next)>;

// Entries holding "*" are wildcard patterns; a request whose origin matches one is allowed
// by name, beside the exact entries. An empty resulting list, or a "*" entry, allows all.
Middleware WildcardCORS(Config config);

}  // namespace corvane::cors
