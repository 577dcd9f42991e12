// Where each unit of work runs on SQLite: a leased connection, in autocommit or in the write
// transaction, and the watching connection for DataVersion.
#include "database/sqlite/store.h"

#include <utility>

#include "database/sqlite/queries.h"
#include "database/sqlite/schema_migration.h"
#include "database/sqlite/write_transaction.h"

namespace corvane::database::sqlite {

// Members are initialised in the order the header declares them, conn_ before path_, so the pool
// takes its path while `path` still holds the text. With the two declarations swapped, the pool
// would be built from a moved-from string.
SqliteStore::SqliteStore(std::string path) : conn_(path), path_(std::move(path)) {}

Result<std::unique_ptr<SqliteStore>> SqliteStore::New(std::string_view path) {
  std::unique_ptr<SqliteStore> db(new SqliteStore(std::string(path)));
  if (auto migrated = db->Migrate(); !migrated) return std::unexpected(std::move(migrated.error()));
  return db;
}

Status SqliteStore::Close() {
  Status status = conn_.Close();
  std::lock_guard lock(watch_mutex_);
  if (watch_) {
    // The watching connection is closed even when the pool failed to close, and its error is kept
    // only if the pool gave none, so the caller sees the first failure.
    auto closed = watch_->Close();
    watch_.reset();
    if (!closed && status) status = std::move(closed);
  }
  return status;
}

Status SqliteStore::Migrate() {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto migrated = MigrateSchema(**lease, path_);
  if (!migrated) return std::unexpected(std::move(migrated.error()));
  migration_ = *migrated;
  return {};
}

Status SqliteStore::Run(Unit unit, Work work) const {
  if (unit == Unit::kWatch) {
    // Held until `work` returns, so units that watch run one at a time on the single shared
    // connection. It is opened on first use; a failed open leaves watch_ empty, and the next such
    // unit tries again.
    std::lock_guard lock(watch_mutex_);
    if (!watch_) {
      auto opened = Connection::Open(path_);
      if (!opened) return std::unexpected(std::move(opened.error()));
      watch_ = std::move(*opened);
    }
    SqliteQueries queries(*watch_);
    return work(queries);
  }
  // The lease lives to the end of the function, so it outlasts `work` and the COMMIT or ROLLBACK
  // that follows it.
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  SqliteQueries queries(connection);
  switch (unit) {
    case Unit::kRead:
    case Unit::kWrite:
    case Unit::kWatch:
    case Unit::kPublish: return work(queries);
    case Unit::kBatch:
    case Unit::kTransaction: return WithWriteTransaction(connection, [&] { return work(queries); });
  }
  return Fail("unknown unit of work");
}

}  // namespace corvane::database::sqlite
