// Where each unit of work runs on PostgreSQL: a leased session, in autocommit or in one
// transaction, with a lost session's read tried once more.
#include "database/postgres/store.h"

#include <utility>

#include "database/postgres/queries.h"
#include "database/postgres/schema.h"

namespace corvane::database::postgres {

PostgresStore::PostgresStore(PostgresUrl url, PoolOptions options)
    : pool_(std::move(url), options) {}

Result<std::unique_ptr<PostgresStore>> PostgresStore::New(std::string_view url,
                                                          PoolOptions options) {
  auto parsed = PostgresUrl::Parse(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::unique_ptr<PostgresStore> store(new PostgresStore(std::move(*parsed), options));
  auto migrated = store->pool_.Write([](Connection& c) { return Migrate(c); });
  if (!migrated) return std::unexpected(std::move(migrated.error()));
  store->migration_ = *migrated;
  return store;
}

Status PostgresStore::Close() {
  pool_.Close();
  return {};
}

Status PostgresStore::Run(Unit unit, Work work) const {
  const auto autocommit = [&](Connection& connection) {
    PostgresQueries queries(connection);
    return work(queries);
  };
  switch (unit) {
    case Unit::kRead:
    case Unit::kWatch: return pool_.Read(autocommit);
    case Unit::kWrite:
    case Unit::kBatch: return pool_.Write(autocommit);
    case Unit::kPublish:
    case Unit::kTransaction:
      // Rolled back on every early return; a session lost before COMMIT is rolled back by the
      // server.
      return pool_.Write([&](Connection& connection) -> Status {
        auto transaction = Transaction::Begin(connection);
        if (!transaction) return std::unexpected(std::move(transaction.error()));
        PostgresQueries queries(connection);
        if (auto done = work(queries); !done) return done;
        return transaction->Commit();
      });
  }
  return Fail("unknown unit of work");
}

}  // namespace corvane::database::postgres
