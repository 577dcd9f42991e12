// What the PostgreSQL engine's tests share: the one server of the test binary (started by
// main before the first test) and a fresh database for each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "database/postgres/postgres_url.h"
#include "support/postgres_server.h"

namespace corvane::database::postgres::testing {

// The binary's server; main sets it before the tests run.
test_support::PostgresServer& Server();

inline PostgresUrl ParseOrThrow(const std::string& text) {
  auto url = PostgresUrl::Parse(text);
  if (!url) throw std::runtime_error(url.error().text());
  return std::move(*url);
}

// Each test gets a database of its own, so no test sees another's rows.
class PostgresTest : public ::testing::Test {
 protected:
  PostgresTest() {
    static int created = 0;
    database_ = "test_" + std::to_string(++created);
    url_ = ParseOrThrow(Server().CreateDatabase(database_));
  }
  // The server is restarted by some tests; the next test must find it running.
  ~PostgresTest() override { Server().Start(); }

  std::string Psql(const std::string& sql) { return Server().Psql(database_, sql); }

  std::string database_;
  PostgresUrl url_ = ParseOrThrow("postgres://");
};

}  // namespace corvane::database::postgres::testing
