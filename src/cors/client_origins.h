// The cross-origin answers of the OpenID Connect provider's endpoints: apps call them from
// their own origins, which the client registry names exactly, and from nowhere else. The rest
// of the service keeps the policy of cors.allowed_origins.
#pragma once

#include <string>
#include <vector>

#include "http/handler.h"

namespace corvane::cors {

struct ClientOrigins {
  std::vector<std::string> origins;  // "https://app.example.org", compared without letter case
  std::vector<std::string> paths;    // compared exactly with the request's path
};

// A request to one of `paths` goes to `own`: a preflight is answered here (the methods GET and
// POST, the headers Authorization and Content-Type), and every answer carries Vary: Origin and,
// for a listed origin, Access-Control-Allow-Origin echoing it. Never credentials: these calls
// carry their own. Any other request goes to `others` untouched.
http::Handler ClientOriginsCORS(ClientOrigins config, http::Handler own, http::Handler others);

}  // namespace corvane::cors
