// The engine-neutral store tests' binary. CTest runs it once per test, so its PostgreSQL server
// starts only when a PostgreSQL case first asks for it and a SQLite case never waits for one.
// Without PostgreSQL installed the SQLite half still runs and the PostgreSQL half is skipped
// (failed in CI; see store_engines.h).
#include <gtest/gtest.h>

#include <memory>

#include "store_engines.h"

namespace corvane::database::testing {
namespace {

class LazyPostgres : public ::testing::Environment {
 public:
  void TearDown() override { server_.reset(); }

  // A start that throws is tried again by the next case, which then fails with the same text.
  test_support::PostgresServer* server() {
    if (server_ == nullptr && test_support::PostgresInstalled())
      server_ = std::make_unique<test_support::PostgresServer>();
    return server_.get();
  }

 private:
  std::unique_ptr<test_support::PostgresServer> server_;
};

LazyPostgres* environment = nullptr;

}  // namespace

test_support::PostgresServer* EngineServer() {
  return environment == nullptr ? nullptr : environment->server();
}

}  // namespace corvane::database::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The framework owns the environment and stops the server after the last test.
  corvane::database::testing::environment = new corvane::database::testing::LazyPostgres;
  ::testing::AddGlobalTestEnvironment(corvane::database::testing::environment);
  return RUN_ALL_TESTS();
}
