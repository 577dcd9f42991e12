// The engine-neutral store tests' binary: one PostgreSQL server for every test in it, started
// when PostgreSQL is installed. Without it the SQLite half still runs and the PostgreSQL half
// is skipped (failed in CI; see store_engines.h).
#include <gtest/gtest.h>

#include <memory>

#include "store_engines.h"

namespace corvane::database::testing {
namespace {

class OptionalPostgres : public ::testing::Environment {
 public:
  void SetUp() override {
    if (test_support::PostgresInstalled())
      server_ = std::make_unique<test_support::PostgresServer>();
  }
  void TearDown() override { server_.reset(); }

  test_support::PostgresServer* server() const { return server_.get(); }

 private:
  std::unique_ptr<test_support::PostgresServer> server_;
};

OptionalPostgres* environment = nullptr;

}  // namespace

test_support::PostgresServer* EngineServer() {
  return environment == nullptr ? nullptr : environment->server();
}

}  // namespace corvane::database::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The framework owns the environment and tears it down after the last test.
  corvane::database::testing::environment = new corvane::database::testing::OptionalPostgres;
  ::testing::AddGlobalTestEnvironment(corvane::database::testing::environment);
  return RUN_ALL_TESTS();
}
