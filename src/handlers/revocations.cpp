/*
 * Reads revocations and group memberships anew from the store into the in-memory snapshot.
 */
#include "handlers/revocations.h"

#include "log/log.h"

namespace corvane::handlers {

void ApplyRevocations(access::AccessSnapshot& snapshot, const database::DB& db) {
  if (auto reloaded = snapshot.Reload([&db] { return db.ListRevocations(); },
                                      [&db] { return db.ListGroupMemberships(); });
      !reloaded) {
    // Only logged: the revocation is already stored, so the caller goes on.
    log::Structured().Error("Failed to reload session revocations: " + reloaded.error().text());
  }
}

}  // namespace corvane::handlers
