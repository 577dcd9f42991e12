// Construction of Handlers and the endpoints that need nothing but the configuration.
#include "handlers/handlers.h"

#include "handlers/respond.h"
#include "http/cookies.h"
#include "log/log.h"

namespace corvane::handlers {

Handlers New(const database::DB& db, const auth::WebAuthn& webAuthn, const config::Config& config,
             access::AccessSnapshot& snapshot, access::AccessRules rules, const Clock& clock,
             notify::Sink* notify, metrics::Registry* metrics) {
  sessions::CookieOptions options;
  options.Domain = config.Auth.CookieDomain;
  options.Secure = config.SecureCookies();
  return Handlers(db, webAuthn, config, snapshot, std::move(rules),
                  sessions::CookieSessionStore(config.Auth.SessionSecret, options, clock), clock,
                  notify, metrics);
}

void Handlers::ApplyRevocations() const {
  if (auto reloaded = snapshot_.Reload([this] { return db_.ListRevocations(); },
                                       [this] { return db_.ListGroupMemberships(); });
      !reloaded) {
    log::Structured().Error("Failed to reload session revocations: " + reloaded.error().text());
  }
}

void Handlers::Notify(notify::EventKind kind, const database::User& user) const {
  if (notify_ == nullptr) return;
  notify_->Post({kind, user.ID, user.Email, user.DisplayName,
                 std::chrono::floor<std::chrono::seconds>(clock_())});
}

std::int64_t Handlers::NowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

http::Response Handlers::GetConfig(const http::Request&) const {
  http::Response response;
  writeJSON(response, json::Object{{"default_email", json::Value(config_.Auth.DefaultEmail)}});
  return response;
}

http::Response Handlers::GetSite(const http::Request&) const {
  http::Response response;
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
