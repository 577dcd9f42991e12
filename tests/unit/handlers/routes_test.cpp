// The service's route table: every row as the server routes by it, and where each one runs.
#include "handlers/routes.h"

#include <gtest/gtest.h>

#include "handlers/front_door.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace corvane::handlers {
namespace {

namespace fs = std::filesystem;
using http::Execution;

// Handlers over a store on a fresh file, and a file root with one small file and one
// directory without an index.
class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base_.path() / "web" / "dir");
    std::ofstream(base_.path() / "web" / "small.txt") << "small\n";
    auto db = database::DB::New(base_.File("test.db"));
    ASSERT_TRUE(db.has_value());
    db_ = std::move(*db);
    auto webAuthn = auth::NewWebAuthn(config_);
    ASSERT_TRUE(webAuthn.has_value());
    webAuthn_ = std::make_unique<auth::WebAuthn>(std::move(*webAuthn));
    handlers_ = std::make_unique<Handlers>(New(*db_, *webAuthn_, config_, snapshot_));
    files_ = std::make_unique<http::FileServer>((base_.path() / "web").string() + "/");
  }

  // Builds a new table on each call, so a test can hand one to a router and keep another to
  // inspect.
  std::vector<http::Route> Table() const { return Routes(*handlers_, *files_); }

  // Whether the router hands this request to the blocking pool; inline answers run here.
  bool Deferred(const http::Router& router, std::string method, std::string path) const {
    // Path and target are the same because these requests carry no query.
    http::Request request;
    request.method = std::move(method);
    request.path = path;
    request.target = path;
    // Serve returns a variant, and holding Deferred means the work was handed back instead of
    // answered. The result is only inspected and then dropped, so nothing here goes on to run that
    // work.
    return std::holds_alternative<http::Deferred>(router.Serve(request));
  }

  // First, so it goes last: the store's file is closed before its directory is removed.
  test_support::TempDir base_{"corvane-routes"};
  config::Config config_;
  std::unique_ptr<database::DB> db_;
  std::unique_ptr<auth::WebAuthn> webAuthn_;
  access::AccessSnapshot snapshot_;
  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<http::FileServer> files_;
};

TEST_F(RoutesTest, RowsInOrderAndWhereTheyRun) {
  const struct {
    std::vector<std::string> methods;
    const char* pattern;
    Execution execution;
    const char* path;  // a request path the row takes
  } rows[] = {
      {{"GET"}, "/api/config", Execution::kInline, "/api/config"},
      {{"POST"}, "/api/register/begin", Execution::kBlocking, "/api/register/begin"},
      {{"POST"}, "/api/register/finish", Execution::kBlocking, "/api/register/finish"},
      {{"POST"}, "/api/login/begin", Execution::kBlocking, "/api/login/begin"},
      {{"POST"}, "/api/login/finish", Execution::kBlocking, "/api/login/finish"},
      {{"POST"}, "/api/logout", Execution::kInline, "/api/logout"},
      {{"POST"}, "/api/logout/all", Execution::kBlocking, "/api/logout/all"},
      {{"GET"}, "/api/auth/status", Execution::kBlocking, "/api/auth/status"},
      {{"GET"}, "/api/users", Execution::kBlocking, "/api/users"},
      {{"POST"}, "/api/users", Execution::kBlocking, "/api/users"},
      {{"PUT"}, "/api/users/{id}", Execution::kBlocking, "/api/users/7"},
      {{"DELETE"}, "/api/users/{id}", Execution::kBlocking, "/api/users/7"},
      {{"POST"},
       "/api/users/{id}/sessions/revoke",
       Execution::kBlocking,
       "/api/users/7/sessions/revoke"},
      {{"GET"}, "/api/site", Execution::kInline, "/api/site"},
      {{"POST"},
       "/api/login/discoverable/begin",
       Execution::kBlocking,
       "/api/login/discoverable/begin"},
      {{"POST"},
       "/api/login/discoverable/finish",
       Execution::kBlocking,
       "/api/login/discoverable/finish"},
      {{"GET"}, "/api/passkeys", Execution::kBlocking, "/api/passkeys"},
      {{"POST"}, "/api/passkeys/begin", Execution::kBlocking, "/api/passkeys/begin"},
      {{"POST"}, "/api/passkeys/finish", Execution::kBlocking, "/api/passkeys/finish"},
      {{"PUT"}, "/api/passkeys/{id}", Execution::kBlocking, "/api/passkeys/AAEC"},
      {{"DELETE"}, "/api/passkeys/{id}", Execution::kBlocking, "/api/passkeys/AAEC"},
      {{"POST"}, "/api/reauthenticate/begin", Execution::kBlocking, "/api/reauthenticate/begin"},
      {{"POST"}, "/api/reauthenticate/finish", Execution::kBlocking, "/api/reauthenticate/finish"},
      {{"GET"}, "/api/users/{id}/passkeys", Execution::kBlocking, "/api/users/7/passkeys"},
      {{"DELETE"},
       "/api/users/{id}/passkeys/{credential_id}",
       Execution::kBlocking,
       "/api/users/7/passkeys/AAEC"},
      {{"POST"}, "/api/users/{id}/enrolment", Execution::kBlocking, "/api/users/7/enrolment"},
      {{"POST"}, "/api/enrolment/qr", Execution::kInline, "/api/enrolment/qr"},
      {{"POST"}, "/api/enrol/account", Execution::kBlocking, "/api/enrol/account"},
      {{"POST"}, "/api/enrol/begin", Execution::kBlocking, "/api/enrol/begin"},
      {{"POST"}, "/api/enrol/finish", Execution::kBlocking, "/api/enrol/finish"},
      {{"GET"}, "/api/users/{id}/groups", Execution::kBlocking, "/api/users/7/groups"},
      {{"PUT"}, "/api/users/{id}/groups", Execution::kBlocking, "/api/users/7/groups"},
      {{"GET", "HEAD"}, "/auth", Execution::kInline, "/auth"},
      {{"GET"}, "/health", Execution::kInline, "/health"},
      {{"GET"}, "/*", Execution::kInline, "/small.txt"},
  };
  const auto table = Table();
  ASSERT_EQ(table.size(), std::size(rows));
  const http::Router router(Table());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.pattern);
    EXPECT_EQ(table[i].methods, row.methods);
    EXPECT_EQ(table[i].pattern, row.pattern);
    EXPECT_EQ(table[i].execution, row.execution);
    EXPECT_TRUE(table[i].handler);
    for (const auto& method : row.methods) {
      SCOPED_TRACE(method);
      EXPECT_EQ(Deferred(router, method, row.path), row.execution == Execution::kBlocking);
    }
  }
}

// The file route is called inline and leaves to the pool only what may take long: a listing
// costs one stat per entry.
TEST_F(RoutesTest, FilesDeferOnlyWhatMayTakeLong) {
  const http::Router router(Table());
  EXPECT_FALSE(Deferred(router, "GET", "/small.txt"));
  EXPECT_FALSE(Deferred(router, "GET", "/missing.txt"));
  // The row itself says kInline, yet this request is deferred, so for files the row's execution is
  // not the last word. The directory has no index, which is what makes it a listing.
  EXPECT_TRUE(Deferred(router, "GET", "/dir/"));
}

// The chain the service serves by: the cross-origin layer answers a preflight and marks every
// answer, the cross-site guard refuses a browser's write from another site (still with the
// cross-origin headers), and everything else reaches the table.
TEST_F(RoutesTest, TheFrontDoorGuardsTheTableAsTheServiceDoes) {
  const FrontDoor door(Table(), {"https://app.example.org", "https://*.example.org"});
  const auto send = [&](std::string method, std::string path, http::Headers headers) {
    http::Request request;
    request.method = std::move(method);
    request.path = path;
    request.target = path;
    request.headers = std::move(headers);
    http::Outcome outcome = door.Handler()(request);
    return std::holds_alternative<http::Response>(outcome)
               ? std::move(std::get<http::Response>(outcome))
               : std::get<http::Deferred>(outcome).run();
  };
  const auto headers = [](std::string site, std::string origin) {
    http::Headers h;
    h.Add("Sec-Fetch-Site", std::move(site));
    h.Add("Origin", std::move(origin));
    return h;
  };
  const struct {
    const char* name;
    std::string method, path, site, origin;
    int status;
    bool allowed_origin;  // the origin may read the answer
  } cases[] = {
      {"a write from a sibling under a pattern", "POST", "/api/logout", "same-site",
       "https://evil.example.org", 403, false},
      {"a write from an exact entry", "POST", "/api/logout", "cross-site",
       "https://app.example.org", 200, true},
      {"a write from the service's own page", "POST", "/api/logout", "same-origin", "", 200, false},
      {"a read from another site", "GET", "/health", "cross-site", "https://evil.test", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const http::Response response = send(c.method, c.path, headers(c.site, c.origin));
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.status == 403) {
      EXPECT_EQ(response.body, "{\"error\":\"Cross-site request refused\"}\n");
    }
    // Every answer, a refusal too, came through the cross-origin layer.
    EXPECT_EQ(response.headers.GetOr("Vary"), "Origin");
    EXPECT_EQ(response.headers.Has("Access-Control-Allow-Origin"), c.allowed_origin);
  }
}

}  // namespace
}  // namespace corvane::handlers
