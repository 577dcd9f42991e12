// The PostgreSQL engine's test binary: one server for every test in it, which is why its tests
// run as one CTest entry rather than a process per test.
#include <gtest/gtest.h>

#include <stdexcept>

#include "postgres_test.h"

namespace corvane::database::postgres::testing {
namespace {
test_support::PostgresEnvironment* environment = nullptr;
}  // namespace

test_support::PostgresServer& Server() {
  if (environment == nullptr || environment->server() == nullptr) {
    throw std::logic_error("the PostgreSQL server is not running");
  }
  return *environment->server();
}

}  // namespace corvane::database::postgres::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The framework owns the environment and tears it down after the last test.
  corvane::database::postgres::testing::environment =
      new corvane::test_support::PostgresEnvironment;
  ::testing::AddGlobalTestEnvironment(corvane::database::postgres::testing::environment);
  return RUN_ALL_TESTS();
}
