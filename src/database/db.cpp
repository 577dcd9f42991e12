// Each operation timed under its own name, then answered by its query or its rule.
#include "database/db.h"

#include <utility>

#include "database/postgres/store.h"
#include "database/rules.h"
#include "database/sqlite/store.h"
#include "database/store_operation.h"
#include "metrics/registry.h"

namespace corvane::database {

DB::DB(std::unique_ptr<Engine> engine, metrics::Registry* metrics)
    : engine_(std::move(engine)), metrics_(metrics) {}

std::unique_ptr<DB> DB::Over(std::unique_ptr<Engine> engine, metrics::Registry* metrics) {
  // The constructor is private, so std::make_unique could not call it; New and NewPostgres both
  // build their DB through here.
  return std::unique_ptr<DB>(new DB(std::move(engine), metrics));
}

Result<std::unique_ptr<DB>> DB::New(std::string_view path, metrics::Registry* metrics) {
  auto engine = sqlite::SqliteStore::New(path);
  // A failed open returns the engine's error unchanged, before any DB exists.
  if (!engine) return std::unexpected(std::move(engine.error()));
  return Over(std::move(*engine), metrics);
}

Result<std::unique_ptr<DB>> DB::NewPostgres(std::string_view url, metrics::Registry* metrics) {
  auto engine = postgres::PostgresStore::New(url);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return Over(std::move(*engine), metrics);
}

// engine_ stays set afterwards, so a later operation still reaches the engine, which decides the
// answer.
Status DB::Close() { return engine_->Close(); }

namespace {

// The enumerator's numeric value is the metrics index, so reordering StoreOperation moves where
// each operation is timed.
constexpr std::size_t Position(StoreOperation operation) {
  return static_cast<std::size_t>(operation);
}

}  // namespace

// The named local timing lives until the result is built, spanning the whole unit of work.
// PostgreSQL may run a kRead lambda twice, so arguments must not move from the parameters.
#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit)                \
  result DB::name parameters const {                                                              \
    const auto timing = metrics::TimeStoreOperation(metrics_, Position(StoreOperation::k##name)); \
    return Run(*engine_, Unit::unit, [&](Queries& queries) { return queries.name arguments; });   \
  }
// A rule takes the engine itself, not one connection's queries, and chooses its own units of work,
// hence no unit parameter.
#define CORVANE_STORE_RULE(name, metric, result, parameters, arguments)                           \
  result DB::name parameters const {                                                              \
    const auto timing = metrics::TimeStoreOperation(metrics_, Position(StoreOperation::k##name)); \
    return rules::name(*engine_ CORVANE_AFTER_ENGINE arguments);                                  \
  }
#include "database/operations.h"

}  // namespace corvane::database
