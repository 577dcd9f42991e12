// The user and credential store: one handle on the database, shared by every request for the
// life of the process, over whichever engine the configuration chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/authorization_code.h"
#include "database/consent.h"
#include "database/credential.h"
#include "database/engine.h"
#include "database/enrolment_token.h"
#include "database/group_membership.h"
#include "database/oidc_token.h"
#include "database/passkey.h"
#include "database/revocation.h"
#include "database/stored_signing_key.h"
#include "database/user.h"

namespace corvane::metrics {
class Registry;
}

namespace corvane::database {

// The most passkeys one account may hold: more than the devices a person keeps, and few enough
// that a sign-in's options, which list every one, stay small.
inline constexpr std::size_t kMaxPasskeysPerUser = 32;

// How long past its expiry a code or token is kept: a code replayed within it still revokes
// what it was redeemed for, and a replica whose clock runs behind never meets a row gone early.
inline constexpr std::int64_t kOidcPruneAfterSeconds = 86'400;

// Every operation runs in the unit of work (engine.h) that operations.h or its rule (rules.cpp)
// names, returns the engine's failures and conversion failures unchanged, and may be called from
// any number of threads at once. Each is timed into the metrics under the same name whichever
// engine answers it.
//
// Every failure carries one of the store's kinds, which callers branch on and which any
// engine behind this interface keeps: kConflict when a write would duplicate a unique key
// (an address, a credential id), kLimit when it would give a user more than
// kMaxPasskeysPerUser passkeys, kNotFound when a single-row read finds no row, kBusy when
// another connection holds the file past the wait, kInternal for everything else. The text
// is for the log.
class DB {
 public:
  // The SQLite file at `path`: makes the pool and brings the file's schema to the current
  // version (see sqlite/schema_migration.h): a new file gets it in one transaction, which a
  // failure rolls back. A file of a newer version than this build knows fails with kind
  // kUnsupported. Every operation is timed into `metrics`, which must outlive the DB (null:
  // not timed).
  static Result<std::unique_ptr<DB>> New(std::string_view path,
                                         metrics::Registry* metrics = nullptr);
  // The PostgreSQL database at `url` (postgres:// or postgresql://), its schema created or
  // migrated under a lock that replicas starting together take in turn. An unreachable
  // server fails here, so a misconfigured replica never starts serving.
  static Result<std::unique_ptr<DB>> NewPostgres(std::string_view url,
                                                 metrics::Registry* metrics = nullptr);
  // Any engine; for tests.
  static std::unique_ptr<DB> Over(std::unique_ptr<Engine> engine,
                                  metrics::Registry* metrics = nullptr);

  // What opening did to an existing schema; nothing when it was new or already current.
  std::optional<SchemaMigration> Migrated() const { return engine_->Migrated(); }

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  Status Close();

  using EnrolmentFailure = database::EnrolmentFailure;
  // The operations, each with what it answers: operations.h.
#define CORVANE_STORE_DEFAULT(value) = value
#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit) \
  result name parameters const;
#define CORVANE_STORE_RULE(name, metric, result, parameters, arguments) \
  result name parameters const;
#include "database/operations.h"

 private:
  DB(std::unique_ptr<Engine> engine, metrics::Registry* metrics);

  const std::unique_ptr<Engine> engine_;
  metrics::Registry* const metrics_;
};

}  // namespace corvane::database
