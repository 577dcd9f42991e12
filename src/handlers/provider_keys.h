// The OpenID Connect provider's signing keys over the store: one for RS256, which every relying
// party must accept, and one for each other algorithm a registered client asks for.
#pragma once

#include <chrono>
#include <span>

#include "common/error.h"
#include "database/db.h"
#include "oidc/client.h"
#include "oidc/key_ring.h"

namespace corvane::handlers {

Result<oidc::KeyRing> LoadProviderKeys(const database::DB& db,
                                       std::span<const oidc::Client> clients,
                                       std::chrono::system_clock::time_point now);

}  // namespace corvane::handlers
