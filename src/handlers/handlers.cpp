// New: the cookie store and the clock the groups share, and every group over one context.
#include "handlers/handlers.h"

#include <utility>

namespace corvane::handlers {

// The context already points into the Shared object; moving the pointer changes its owner but not
// its address, so the groups built below stay valid.
Handlers::Handlers(std::unique_ptr<const Shared> shared, const Context& context,
                   access::AccessRules rules)
    : shared_(std::move(shared)),
      site(context),
      registration(context),
      login(context),
      signed_in(context, std::move(rules)),
      admin(context),
      passkeys(context),
      reauthentication(context),
      enrolment(context),
      groups(context) {
  // Without a provider both optionals stay empty, so callers must test them before use.
  if (context.provider != nullptr) authorization.emplace(context);
  if (context.provider != nullptr) tokens.emplace(context);
}

Handlers New(const database::DB& db, const auth::WebAuthn& webAuthn, const config::Config& config,
             access::AccessSnapshot& snapshot, access::AccessRules rules, const Clock& clock,
             notify::Sink* notify, metrics::Registry* metrics, const oidc::Provider* provider) {
  sessions::CookieOptions options;
  options.Domain = config.Auth.CookieDomain;
  options.Secure = config.SecureCookies();
  // The clock is copied into Shared because groups keep references to it, and the caller's may be
  // a temporary, as with the default argument.
  auto shared = std::make_unique<const Handlers::Shared>(
      sessions::CookieSessionStore(config.Auth.SessionSecret, options, clock), clock);
  // Takes the clock from Shared, not the parameter, for that reason.
  const Context context{config,   shared->sessions, db,      shared->clock, webAuthn,
                        snapshot, notify,           metrics, provider};
  return Handlers(std::move(shared), context, std::move(rules));
}

}  // namespace corvane::handlers
