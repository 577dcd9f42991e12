// One write transaction on a leased connection: begun, handed to the caller's work, then
// committed, or rolled back on any failure.
#pragma once

#include <type_traits>
#include <utility>

#include "common/error.h"
#include "database/sqlite/connection.h"

namespace corvane::database::sqlite {

// After a failed step or commit. Some failures (a full disk, an I/O error) have rolled the
// transaction back already; the error to report is the first one either way.
inline void AbandonTransaction(Connection& connection) {
  if (!connection.InAutocommit()) (void)connection.Exec("ROLLBACK");
}

// Runs `work` (returning a Result or a Status) between BEGIN IMMEDIATE and COMMIT and
// returns what it returned. A failure of `work`, of BEGIN or of COMMIT rolls everything back
// and is returned unchanged. IMMEDIATE takes the write lock (or waits for it) before
// anything is read, so a busy file is met before anything is written and what `work` reads
// cannot change under it.
template <typename Work>
std::invoke_result_t<Work&> WithWriteTransaction(Connection& connection, Work&& work) {
  using Outcome = std::invoke_result_t<Work&>;
  if (auto begun = connection.Exec("BEGIN IMMEDIATE"); !begun) {
    return Outcome(std::unexpect, std::move(begun.error()));
  }
  Outcome outcome = work();
  if (!outcome) {
    AbandonTransaction(connection);
    return outcome;
  }
  if (auto committed = connection.Exec("COMMIT"); !committed) {
    AbandonTransaction(connection);
    return Outcome(std::unexpect, std::move(committed.error()));
  }
  return outcome;
}

}  // namespace corvane::database::sqlite
