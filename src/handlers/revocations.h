// The snapshot's revocations as the endpoints use them: whether one voids a cookie, the second
// a new one counts from, and applying one just written.
#pragma once

#include <chrono>
#include <cstdint>

#include "access/access_snapshot.h"
#include "common/clock.h"
#include "database/db.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {

// Whether a revocation voids the cookie: its user's, up to or after its signing second.
inline bool Revoked(const access::AccessSnapshot& snapshot, const sessions::AuthSession& session) {
  const auto id = session.UserID();
  const auto signed_at = session.SignedAt();
  return id && signed_at && snapshot.Voids(*id, *signed_at);
}

// The current Unix second, as revocations record it.
inline std::int64_t NowSeconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count();
}

// After a revocation is written: this process applies it before answering, so the next
// request through it is refused; other processes follow within their refresh interval.
void ApplyRevocations(access::AccessSnapshot& snapshot, const database::DB& db);

}  // namespace corvane::handlers
