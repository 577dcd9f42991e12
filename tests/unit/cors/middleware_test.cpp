// The layer around a stub router: preflight answers and actual-request headers.
#include "cors/middleware.h"

#include <gtest/gtest.h>

namespace corvane::cors {
namespace {

// Sends single requests through the CORS layer wrapped around a stub router and compares the
// headers that come back. Send builds the handler, runs it and returns an Answer, which also tells
// whether the router was reached. One table covers requests that must pass through to the router,
// the other covers preflights that the layer must answer by itself.
struct Answer {
  int status;
  std::vector<std::pair<std::string, std::string>> headers;
  bool reached_router;
};

// Each call builds a fresh handler, so no state passes from one row to the next. Headers go in
// with Add in the given order, which lets a row send the same name on two separate lines.
Answer Send(std::vector<std::string> allowed, std::string method,
            std::vector<std::pair<std::string, std::string>> headers) {
  Config config;
  // Replaces whatever the Config starts with, so a row with an empty list really tests an empty
  // list.
  config.AllowedOrigins = std::move(allowed);
  bool reached = false;
  // The flag is captured by reference, which is sound because the handler is called and dropped
  // within Send. The return type is spelled out because the body returns a plain Response, which
  // has to become an Outcome.
  http::Handler handler = WildcardCORS(config)([&reached](http::Request&) -> http::Outcome {
    reached = true;
    http::Response r;
    r.headers.Add("Content-Type", "application/json");
    return r;
  });
  http::Request request;
  request.method = std::move(method);
  for (auto& [k, v] : headers) request.headers.Add(k, v);
  http::Outcome outcome = handler(request);
  // An Outcome may hold a Deferred instead of a finished Response; running it here lets the rows
  // treat both alike.
  http::Response response = std::holds_alternative<http::Response>(outcome)
                                ? std::get<http::Response>(outcome)
                                : std::get<http::Deferred>(outcome).run();
  // Taken after the handler and any deferred work have run, so a router call in either is counted.
  Answer answer{response.status, {}, reached};
  for (const auto& f : response.headers.fields()) {
    // The stub's own Content-Type is dropped, leaving the fields the layer added for comparison
    // with a row's want list.
    if (f.name != "Content-Type") answer.headers.emplace_back(f.name, f.value);
  }
  return answer;
}

using H = std::vector<std::pair<std::string, std::string>>;
// Preflight answers depend on the requested method and headers as well as the origin, so caches
// must key on all three. Refusals carry it too.
const std::string kPreflightVary =
    "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";

TEST(WildcardCORS, ActualRequests) {
  const struct {
    const char* what;
    std::vector<std::string> allowed;
    std::string method;
    H request;
    // Compared as an ordered list, so a header in another position or sent twice fails the row,
    // not just a wrong value.
    H want;
  } cases[] = {
      {"default list allows all",
       {"*"},
       "GET",
       {{"Origin", "https://x.test"}},
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"empty list allows all",
       {},
       "POST",
       {{"Origin", "https://x.test"}},
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"star plus exact: exact echoed",
       {"*", "https://App.test"},
       "GET",
       {{"Origin", "https://app.TEST"}},
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "https://app.TEST"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"star plus exact: others refused",
       {"*", "https://app.test"},
       "GET",
       {{"Origin", "https://x.test"}},
       {{"Vary", "Origin"}}},
      {"wildcard match echoed",
       {"*.d.org"},
       "GET",
       {{"Origin", "http://a.d.org:3000"}},
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "http://a.d.org:3000"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"wildcard miss falls to allow-all",
       {"*.d.org"},
       "GET",
       {{"Origin", "https://a.b.d.org"}},
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"no origin", {"*"}, "GET", {}, {{"Vary", "Origin"}}},
      {"HEAD is not an allowed method",
       {"*"},
       "HEAD",
       {{"Origin", "https://x.test"}},
       {{"Vary", "Origin"}}},
      {"OPTIONS without a requested method",
       {"*"},
       "OPTIONS",
       {{"Origin", "https://x.test"}},
       {{"Vary", "Origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Credentials", "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Send(c.allowed, c.method, c.request);
    // Holds for the OPTIONS row too: without Access-Control-Request-Method it is no preflight and
    // is passed on like any other request.
    EXPECT_TRUE(a.reached_router);
    EXPECT_EQ(a.headers, c.want);
  }
}

// Requested header names come back in canonical case. A value such as content-type,x-custom
// returns as one line, Content-Type, X-Custom, whereas canonical names sent on two lines return on
// two lines.
TEST(WildcardCORS, Preflights) {
  const struct {
    const char* what;
    std::vector<std::string> allowed;
    // A list of pairs rather than a map, because one row repeats Access-Control-Request-Headers
    // and both the repeat and its order matter.
    H request;
    H want;
  } cases[] = {
      {"PATCH is not allowed",
       {"*"},
       {{"Origin", "https://x.test"}, {"Access-Control-Request-Method", "PATCH"}},
       {{"Vary", kPreflightVary}}},
      {"POST with headers in one line",
       {"https://x.test"},
       {{"Origin", "https://x.test"},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "content-type,x-custom"}},
       {{"Vary", kPreflightVary},
        {"Access-Control-Allow-Origin", "https://x.test"},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", "Content-Type, X-Custom"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"canonical headers one per line are echoed",
       {"*"},
       {{"Origin", "https://x.test"},
        {"Access-Control-Request-Method", "PUT"},
        {"Access-Control-Request-Headers", "Content-Type"},
        {"Access-Control-Request-Headers", "X-Custom"}},
       {{"Vary", kPreflightVary},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "PUT"},
        {"Access-Control-Allow-Headers", "Content-Type"},
        {"Access-Control-Allow-Headers", "X-Custom"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"canonical but two in one line are joined",
       {"*"},
       {{"Origin", "https://x.test"},
        {"Access-Control-Request-Method", "GET"},
        {"Access-Control-Request-Headers", "Content-Type,X-Custom"}},
       {{"Vary", kPreflightVary},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET"},
        {"Access-Control-Allow-Headers", "Content-Type, X-Custom"},
        {"Access-Control-Allow-Credentials", "true"}}},
      {"origin not allowed",
       {"https://app.test"},
       {{"Origin", "https://x.test"}, {"Access-Control-Request-Method", "GET"}},
       {{"Vary", kPreflightVary}}},
      {"no origin", {"*"}, {{"Access-Control-Request-Method", "GET"}}, {{"Vary", kPreflightVary}}},
      {"OPTIONS is always a valid requested method",
       {"*"},
       {{"Origin", "https://x.test"}, {"Access-Control-Request-Method", "OPTIONS"}},
       {{"Vary", kPreflightVary},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "OPTIONS"},
        {"Access-Control-Allow-Credentials", "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Answer a = Send(c.allowed, "OPTIONS", c.request);
    EXPECT_FALSE(a.reached_router);
    // The status is 204 for refusals as well, so a refused preflight differs from a granted one
    // only in carrying nothing but Vary.
    EXPECT_EQ(a.status, 204);
    EXPECT_EQ(a.headers, c.want);
  }
}

}  // namespace
}  // namespace corvane::cors
