// The store's engine on one SQLite file: a pool of connections to the file, and the schema
// brought to the current version when the store opens. Several processes on one host may share
// the file.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "database/engine.h"
#include "database/sqlite/connection.h"
#include "database/sqlite/pool.h"

namespace corvane::database::sqlite {

class SqliteStore final : public Engine {
 public:
  // Makes the pool and brings the file's schema to the current version (see
  // schema_migration.h): a new file gets it in one transaction, which a failure rolls back.
  // A file of a newer version than this build knows fails with kind kUnsupported.
  static Result<std::unique_ptr<SqliteStore>> New(std::string_view path);

  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::optional<SchemaMigration> Migrated() const override { return migration_; }
  Status Close() override;

  Status Run(Unit unit, Work work) const override;

 private:
  explicit SqliteStore(std::string path);

  Status Migrate();

  // The pool is the one part that changes under the const operations; it locks itself.
  mutable Pool conn_;
  // DataVersion's own connection: the version SQLite reports only counts other connections'
  // commits, so it must never be one that writes.
  const std::string path_;
  mutable std::mutex watch_mutex_;
  mutable std::unique_ptr<Connection> watch_;
  std::optional<SchemaMigration> migration_;
};

}  // namespace corvane::database::sqlite
