// The endpoints that need nothing but the configuration, and the health check, which needs
// nothing at all.
#pragma once

#include "config/config.h"
#include "handlers/context.h"
#include "http/message.h"

namespace corvane::handlers {

class Site {
 public:
  explicit Site(const Context& context) : config_(context.config) {}

  // Front end's one setting: {"default_email": ...}. Never fails.
  http::Response GetConfig(const http::Request& request) const;
  // What the front end must know of the site: {"cookie_domain": ..., "rp_display_name": ...},
  // the domain the signed cookies are scoped to ("" when they are host-only) and the name the
  // pages are titled with. Never fails.
  http::Response GetSite(const http::Request& request) const;

 private:
  const config::Config& config_;
};

// GET /health: {"status":"healthy"}; consults nothing.
http::Response HealthHandler(const http::Request& request);

}  // namespace corvane::handlers
