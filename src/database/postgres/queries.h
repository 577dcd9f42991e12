// The store's queries on one PostgreSQL session, for one piece of work at a time.
#pragma once

#include "database/postgres/connection.h"
#include "database/queries.h"

namespace corvane::database::postgres {

class PostgresQueries final : public Queries {
 public:
  explicit PostgresQueries(Connection& connection) : connection_(connection) {}

#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit) \
  result name parameters override;
#define CORVANE_STORE_QUERY(result, name, parameters) result name parameters override;
#include "database/operations.h"

 private:
  Connection& connection_;
};

}  // namespace corvane::database::postgres
