// Handlers: the endpoint groups of the API, built once by New at start-up over one context;
// routes.cpp binds their methods to the route table.
#pragma once

#include <memory>
#include <optional>

#include "access/access_rules.h"
#include "access/access_snapshot.h"
#include "auth/webauthn.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/admin.h"
#include "handlers/enrolment.h"
#include "handlers/groups.h"
#include "handlers/login.h"
#include "handlers/oidc_authorization.h"
#include "handlers/oidc_tokens.h"
#include "handlers/passkeys.h"
#include "handlers/reauthentication.h"
#include "handlers/registration.h"
#include "handlers/signed_in.h"
#include "handlers/site.h"
#include "metrics/registry.h"
#include "notify/event.h"
#include "oidc/provider.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Handlers {
 private:
  // What the groups share beyond New's arguments. First, so that it exists before the groups
  // that point into it; on the heap, so that they still do after a move.
  struct Shared {
    sessions::CookieSessionStore sessions;
    Clock clock;
  };
  std::unique_ptr<const Shared> shared_;

 public:
  // In the order the route table first names them.
  Site site;
  Registration registration;
  Login login;
  SignedIn signed_in;
  Admin admin;
  Passkeys passkeys;
  Reauthentication reauthentication;
  Enrolment enrolment;
  Groups groups;
  std::optional<Authorization> authorization;  // only with the provider on
  std::optional<Tokens> tokens;                // only with the provider on

 private:
  friend Handlers New(const database::DB& db, const auth::WebAuthn& webAuthn,
                      const config::Config& config, access::AccessSnapshot& snapshot,
                      access::AccessRules rules, const Clock& clock, notify::Sink* notify,
                      metrics::Registry* metrics, const oidc::Provider* provider);
  Handlers(std::unique_ptr<const Shared> shared, const Context& context, access::AccessRules rules);
};

// Builds the Handlers over the database, the relying-party adapter, the loaded configuration
// and the access snapshot, all of which must outlive them, the compiled access rules (none:
// /auth lets every signed-in person through), the cookie store signing with the configured
// session secret, and where account events go (none: nowhere), the registry /auth's
// outcomes count into (none: not counted) and the OpenID Connect provider's clients and keys
// (none: the provider is off), which must outlive them too.
Handlers New(const database::DB& db, const auth::WebAuthn& webAuthn, const config::Config& config,
             access::AccessSnapshot& snapshot, access::AccessRules rules = {},
             const Clock& clock = SystemNow, notify::Sink* notify = nullptr,
             metrics::Registry* metrics = nullptr, const oidc::Provider* provider = nullptr);

}  // namespace corvane::handlers
