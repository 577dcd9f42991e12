// The store's engine on PostgreSQL: the queries, with the SQLite engine's error kinds, on a pool
// of sessions to one database that several replicas share.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "database/engine.h"
#include "database/postgres/pool.h"
#include "database/postgres/postgres_url.h"

namespace corvane::database::postgres {

// Every unit of work is one session's statements or one transaction, safe from any number of
// threads. The kinds are the SQLite engine's: kConflict for a duplicate address or credential
// id, kBusy for a lock or serialization failure or a pool whose sessions all stayed in use,
// kInternal otherwise, with a text saying the database is unreachable when it is. A read whose
// session was lost is tried once more on a new one; a write is not.
class PostgresStore final : public Engine {
 public:
  // Checks the URL, then creates or migrates the schema; the first session is opened here, so
  // an unreachable database fails the start.
  static Result<std::unique_ptr<PostgresStore>> New(std::string_view url, PoolOptions options = {});

  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  std::optional<SchemaMigration> Migrated() const override { return migration_; }
  Status Close() override;

  Status Run(Unit unit, Work work) const override;

 private:
  PostgresStore(PostgresUrl url, PoolOptions options);

  // The one part that changes under the const operations; it locks itself.
  mutable Pool pool_;
  std::optional<SchemaMigration> migration_;
};

}  // namespace corvane::database::postgres
