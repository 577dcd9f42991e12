// The store's queries on one SQLite connection, for one piece of work at a time.
#pragma once

#include "database/queries.h"
#include "database/sqlite/connection.h"

namespace corvane::database::sqlite {

class SqliteQueries final : public Queries {
 public:
  explicit SqliteQueries(Connection& connection) : connection_(connection) {}

#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit) \
  result name parameters override;
#define CORVANE_STORE_QUERY(result, name, parameters) result name parameters override;
#include "database/operations.h"

 private:
  Connection& connection_;
};

}  // namespace corvane::database::sqlite
