// The router: path cleaning with 301, routes tried in table order, path variables in braces,
// and 405 for a known path whose routes all refuse the method.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "http/message.h"
#include "metrics/registry.h"

namespace corvane::http {

// Where a route's handler is called: on the I/O thread, or on the blocking pool because it
// may wait (SQLite busy timeout, file reads). An inline handler may still hand back a
// Deferred for whatever part of its answer must not run on the I/O thread.
enum class Execution { kInline, kBlocking };

// One row of a route table. The pattern is a path whose segments match literally, letter
// case included, except "{name}", which stands for one non-empty segment (bound as the
// request's variable `name`), and a last segment "*", which stands for the rest of the path,
// whatever it holds: "/*" takes every path.
struct Route {
  std::vector<std::string> methods;  // compared exactly, as methods are case-sensitive
  std::string pattern;
  Execution execution = Execution::kInline;
  OutcomeFunc handler;
};

class Router {
 public:
  // The routes are tried in the order given. Every answer counts into `metrics` under its
  // row (null: not counted), which must outlive the router.
  explicit Router(std::vector<Route> routes, metrics::Registry* metrics = nullptr);

  Outcome Serve(Request& request) const;

 private:
  struct Segment {
    enum class Kind { kLiteral, kVariable, kRest };
    Kind kind = Kind::kLiteral;
    std::string text;  // literal text, or the variable's name
  };
  struct Entry {
    Route route;
    std::vector<Segment> segments;  // the pattern, cut once here
    std::size_t row = 0;            // position in the table: the route's metrics label
    // Here rather than beside entries_, so that a deferred answer needs only the entry and
    // the request.
    metrics::Registry* metrics = nullptr;
  };

  // With `capture`, binds the route's variables; Serve asks for that only once the same path
  // has matched without it, so no partial binding is ever left behind.
  static bool MatchPath(const Entry& entry, std::string_view path, Request* capture);

  std::vector<Entry> entries_;
  metrics::Registry* metrics_;
};

}  // namespace corvane::http
