// The store's tables on PostgreSQL and the ordered migrations that bring a database to the
// version this build knows, run at start by every replica.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "database/engine.h"
#include "database/postgres/connection.h"

namespace corvane::database::postgres {

// The version a database is at once Migrate has run; the one-row table schema_version keeps it.
std::int64_t KnownSchemaVersion();

// Time columns are TIMESTAMPTZ at whole seconds (truncated as SQLite's CURRENT_TIMESTAMP is);
// read as CAST(EXTRACT(EPOCH FROM column) AS BIGINT) they are Unix seconds whatever the
// session's time zone, the same instants the SQLite engine reads back.
//
// Creates what is missing and applies the migrations past the database's version, in one
// transaction that holds an advisory lock: replicas starting together take turns, and the
// later ones find the work done. A database of a newer version than this build knows is
// refused, and nothing is changed. Nothing when the database was new or already current.
Result<std::optional<SchemaMigration>> Migrate(Connection& connection);

}  // namespace corvane::database::postgres
