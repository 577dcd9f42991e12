// The endpoints that need only the configuration.
#include "handlers/handlers.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_support.h"

namespace corvane::handlers {
namespace {

// A store on a fresh file in `dir`, for the handlers that need one to exist.
std::unique_ptr<database::DB> TempDB(const test_support::TempDir& dir) {
  auto db = database::DB::New(dir.File("test.db"));
  // A failed open becomes null and its error text is dropped, so callers check the pointer before
  // dereferencing it. `dir` must outlive the returned store, whose file lies in it.
  return db ? std::move(*db) : nullptr;
}

TEST(GetConfig, AnswersDefaultEmail) {
  const struct {
    const char* configured;
    const char* body;
  } cases[] = {
      {"", "{\"default_email\":\"\"}\n"},
      {"me@example.com", "{\"default_email\":\"me@example.com\"}\n"},
      {"<x>", "{\"default_email\":\"\\u003cx\\u003e\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured);
    config::Config config;
    config.Auth.DefaultEmail = c.configured;
    // Declared before `db`, so it is destroyed after it: the store is gone before its directory
    // object is.
    const test_support::TempDir dir("corvane-handlers");
    const auto db = TempDB(dir);
    ASSERT_NE(db, nullptr);
    auto webAuthn = auth::NewWebAuthn(config);
    ASSERT_TRUE(webAuthn.has_value());
    access::AccessSnapshot revocations;
    const Handlers h = New(*db, *webAuthn, config, revocations);
    const http::Response r = h.site.GetConfig(http::Request{});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
    EXPECT_EQ(r.body, c.body);
  }
}

// Needs no store or configuration: the handler is called directly with an empty request.
TEST(Health, FixedAnswer) {
  const http::Response r = HealthHandler(http::Request{});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"status\":\"healthy\"}\n");
}

}  // namespace
}  // namespace corvane::handlers
