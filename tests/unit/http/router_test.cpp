// Route order, method mismatch, path variables and the cleaning redirect.
#include "http/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "metrics/registry.h"

namespace corvane::http {
namespace {

OutcomeFunc Named(std::string name) {
  return [name](const Request& request) {
    Response r;
    r.body = name;
    for (const auto& [k, v] : request.vars) r.body += " " + k + "=" + v;
    return r;
  };
}

Router MakeRouter() {
  return Router({
      {{"GET"}, "/api/config", Execution::kInline, Named("config")},
      {{"POST"}, "/api/logout", Execution::kInline, Named("logout")},
      {{"GET"}, "/api/users", Execution::kBlocking, Named("list")},
      {{"POST"}, "/api/users", Execution::kInline, Named("create")},
      {{"PUT"}, "/api/users/{id}", Execution::kInline, Named("update")},
      {{"DELETE"}, "/api/users/{id}", Execution::kInline, Named("delete")},
      {{"GET"}, "/api/users/{id}/keys/{key}", Execution::kInline, Named("key")},
      {{"GET", "HEAD"}, "/auth", Execution::kInline, Named("auth")},
      {{"GET"}, "/health", Execution::kInline, Named("health")},
      {{"GET"}, "/*", Execution::kInline, Named("static")},
  });
}

Response Send(const Router& router, std::string method, std::string path, std::string query = "") {
  Request request;
  request.method = std::move(method);
  request.path = path;
  request.raw_query = query;
  request.target = path + (query.empty() ? "" : "?" + query);
  return Resolve(router.Serve(request));
}

TEST(Router, Dispatch) {
  const Router router = MakeRouter();
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/api/config", 200, "config"},
      {"POST", "/api/config", 405, ""},
      {"GET", "/api/logout", 200, "static"},  // a later route taking GET clears the mismatch
      {"DELETE", "/api/users", 405, ""},
      {"GET", "/api/users", 200, "list"},
      {"PUT", "/api/users/abc", 200, "update id=abc"},
      {"PUT", "/api/users/+7", 200, "update id=+7"},
      {"DELETE", "/api/users/7", 200, "delete id=7"},
      {"GET", "/api/users/", 200, "static"},
      {"PUT", "/api/users/", 405, ""},
      {"PUT", "/api/users/7/x", 405, ""},
      {"GET", "/API/config", 200, "static"},  // letter case counts
      {"get", "/health", 405, ""},            // methods compare exactly
      {"HEAD", "/auth", 200, "auth"},
      {"HEAD", "/health", 405, ""},
      {"POST", "/health", 405, ""},
      {"OPTIONS", "/anything", 405, ""},
      {"GET", "/app.js", 200, "static"},
      {"GET", "/", 200, "static"},
      // Whole segments, all of them: no prefix of one, no fewer, no more.
      {"POST", "/api/logoutx", 405, ""},
      {"POST", "/api/logou", 405, ""},
      {"POST", "/api/logout/", 405, ""},
      {"POST", "/api", 405, ""},
      {"PUT", "/api/users/7/", 405, ""},
      {"GET", "/healthz", 200, "static"},
      {"GET", "/api/users/7/keys/k1", 200, "key id=7 key=k1"},
      // A route that fails on a later segment binds none of its variables.
      {"GET", "/api/users/7/keys", 200, "static"},
      {"GET", "/api/users/7/keys/k1/x", 200, "static"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Response r = Send(router, c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.status == 405) {
      EXPECT_FALSE(r.headers.Has("Allow"));
    }
  }
}

TEST(Router, CleaningRedirectKeepsQueryAndRunsNothingElse) {
  const Router router = MakeRouter();
  const struct {
    const char* method;
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"GET", "/api//users", "a=1&b=2", "/api/users?a=1&b=2"},
      {"GET", "/api/users/.", "", "/api/users"},
      {"POST", "/api/../health", "", "/health"},  // before method matching
      {"GET", "/a/b/../c/", "", "/a/c/"},
      {"GET", "/x y/..//z", "", "/z"},
      {"GET", "/sp ace//", "", "/sp%20ace/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Response r = Send(router, c.method, c.path, c.query);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(r.headers.GetOr("Location"), c.location);
    EXPECT_EQ(r.body, "");
  }
}

TEST(Router, BlockingRoutesAreDeferred) {
  const Router router = MakeRouter();
  Request request;
  request.method = "GET";
  request.path = "/api/users";
  EXPECT_TRUE(std::holds_alternative<Deferred>(router.Serve(request)));
  request.path = "/api/config";
  EXPECT_TRUE(std::holds_alternative<Response>(router.Serve(request)));
}

// The handler's own choice comes back as it made it, after the router's usual work: the
// cleaning redirect, path matching and the method check.
TEST(Router, InlineHandlersMayDeferTheirOwnWork) {
  const Router router({
      {{"GET"}, "/health", Execution::kBlocking, Named("health")},
      {{"GET"},
       "/*",
       Execution::kInline,
       [](const Request& request) -> Outcome {
         Response r;
         r.body = "now " + request.path;
         if (!request.path.starts_with("/big")) return r;
         return Deferred{[&request]() {
           Response later;
           later.body = "later " + request.path;
           return later;
         }};
       }},
  });
  const struct {
    const char* method;
    const char* path;
    bool deferred;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/small.txt", false, 200, "now /small.txt"},
      {"GET", "/big.bin", true, 200, "later /big.bin"},
      {"GET", "/health", true, 200, "health"},  // an earlier route still goes first
      {"GET", "/big//x", false, 301, ""},       // cleaned before any handler runs
      {"POST", "/big.bin", false, 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Request request;
    request.method = c.method;
    request.path = c.path;
    request.target = c.path;
    Outcome outcome = router.Serve(request);
    ASSERT_EQ(std::holds_alternative<Deferred>(outcome), c.deferred);
    const Response r = c.deferred ? std::get<Deferred>(outcome).run() : std::get<Response>(outcome);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

// On the pool nothing is left for later: a blocking handler's own Deferred runs there too,
// and the handler is not called before the pool runs it.
TEST(Router, BlockingHandlersRunOnlyOnThePool) {
  int calls = 0;
  const Router router({
      {{"GET"},
       "/*",
       Execution::kBlocking,
       [&calls](const Request& request) -> Outcome {
         ++calls;
         return Deferred{[&request]() {
           Response later;
           later.body = "later " + request.path;
           return later;
         }};
       }},
  });
  Request request;
  request.method = "GET";
  request.path = "/x";
  request.target = "/x";
  Outcome outcome = router.Serve(request);
  ASSERT_TRUE(std::holds_alternative<Deferred>(outcome));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(std::get<Deferred>(outcome).run().body, "later /x");
  EXPECT_EQ(calls, 1);
}

// "*" stands for the rest of the path only as the last segment; a subtree pattern does not
// take the bare directory, and a "*" anywhere else is literal text.
TEST(Router, RestSegment) {
  const Router router({
      {{"GET"}, "/files/*", Execution::kInline, Named("files")},
      {{"GET"}, "/*/x", Execution::kInline, Named("star")},
  });
  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/files/", 200, "files"},
      {"/files/a", 200, "files"},
      {"/files/a/b/", 200, "files"},
      {"/files", 404, "404 page not found\n"},
      {"/filesx/a", 404, "404 page not found\n"},
      {"/*/x", 200, "star"},
      {"/a/x", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Response r = Send(router, "GET", c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

// Every answer is counted once under its route's pattern, never its path, whether the router,
// the pool or the handler's own deferred work produces it; answers no route took count as
// "other".
TEST(Router, CountsAnswersByRoutePattern) {
  std::vector<Route> routes = {
      {{"GET"},
       "/api/users/{id}",
       Execution::kBlocking,
       [](const Request& request) {
         Response r;
         r.status = request.Var("id") == "0" ? 404 : 200;
         return r;
       }},
      {{"GET"}, "/api/users", Execution::kInline, Named("list")},
      {{"GET"},
       "/*",
       Execution::kInline,
       [](const Request&) -> Outcome {
         return Deferred{[] {
           Response later;
           later.status = 206;
           return later;
         }};
       }},
  };
  std::vector<std::string> patterns;
  for (const Route& route : routes) patterns.push_back(route.pattern);
  metrics::Registry registry("0", std::chrono::system_clock::time_point());
  registry.NameRoutes(patterns);
  const Router router(std::move(routes), &registry);
  const struct {
    const char* method;
    const char* path;
    const char* series;
  } cases[] = {
      {"GET", "/api/users/7", R"(route="/api/users/{id}",code="2xx")"},
      {"GET", "/api/users/8", R"(route="/api/users/{id}",code="2xx")"},
      {"GET", "/api/users/0", R"(route="/api/users/{id}",code="4xx")"},
      {"GET", "/api/users", R"(route="/api/users",code="2xx")"},
      {"GET", "/big.bin", R"(route="/*",code="2xx")"},
      {"GET", "/a//b", R"(route="other",code="3xx")"},
      {"POST", "/api/users", R"(route="other",code="4xx")"},
  };
  std::map<std::string, int> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Send(router, c.method, c.path);
    ++expected[std::string("corvane_http_requests_total{") + c.series + "}"];
  }
  const std::string scraped = registry.Scrape();
  for (const auto& [series, count] : expected) {
    SCOPED_TRACE(series);
    EXPECT_NE(scraped.find(series + " " + std::to_string(count) + "\n"), std::string::npos);
  }
  EXPECT_EQ(scraped.find("/api/users/7"), std::string::npos);  // no path becomes a label
}

}  // namespace
}  // namespace corvane::http
