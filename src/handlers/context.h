// What the endpoint groups are built from. Each group keeps only the parts it uses, so a
// group's header says what its endpoints can reach.
#pragma once

#include "access/access_snapshot.h"
#include "auth/webauthn.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "metrics/registry.h"
#include "notify/event.h"
#include "oidc/provider.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

// Everything here outlives the groups built over it.
struct Context {
  const config::Config& config;
  const sessions::CookieSessionStore& sessions;  // the signed cookies
  const database::DB& db;
  const Clock& clock;
  const auth::WebAuthn& relying_party;
  access::AccessSnapshot& snapshot;
  notify::Sink* notify;                      // null: no webhook
  metrics::Registry* metrics;                // null: metrics off
  const oidc::Provider* provider = nullptr;  // null: the OpenID Connect provider is off
};

}  // namespace corvane::handlers
