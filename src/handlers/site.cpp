/*
 * Answers requests with small JSON objects without looking at the request. The Site handlers read
 * the configuration through a reference, so it must outlive the Site; the health check reads no
 * state.
 */
#include "handlers/site.h"

#include "handlers/respond.h"
#include "http/cookies.h"

namespace corvane::handlers {

http::Response Site::GetConfig(const http::Request&) const {
  http::Response response;
  writeJSON(response, json::Object{{"default_email", json::Value(config_.Auth.DefaultEmail)}});
  return response;
}

http::Response Site::GetSite(const http::Request&) const {
  http::Response response;
  // A configured ".Example.com" is reported as "example.com", the scope a browser applies.
  writeJSON(response,
            json::Object{{"cookie_domain",
                          json::Value(http::EffectiveCookieDomain(config_.Auth.CookieDomain))},
                         {"rp_display_name", json::Value(config_.WebAuthn.RPDisplayName)}});
  return response;
}

http::Response HealthHandler(const http::Request&) {
  http::Response response;
  writeJSON(response, json::Object{{"status", "healthy"}});
  return response;
}

}  // namespace corvane::handlers
