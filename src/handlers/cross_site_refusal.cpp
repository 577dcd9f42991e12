// Refused before the router, so a refusal never depends on whether the route exists.
#include "handlers/cross_site_refusal.h"

#include <string>
#include <utility>

#include "handlers/log_format.h"
#include "handlers/respond.h"
#include "log/log.h"

namespace corvane::handlers {
namespace {

// Wraps a handler so that the guard judges each request first: one it refuses is logged and
// answered with 403, and the rest go on to the wrapped handler.
constexpr Answer kCrossSiteRefused{403, "Cross-site request refused"};

// Method, path and both headers are the client's own text, so each goes through AppendCut and not
// straight into the line.
void LogRefusal(const http::Request& request) {
  std::string line = "Cross-site request refused: method=";
  AppendCut(line, request.method);
  line += " path=";
  AppendCut(line, request.path);
  line += " sec_fetch_site=";
  AppendCut(line, request.headers.GetOr("Sec-Fetch-Site"));
  line += " origin=";
  AppendCut(line, request.headers.GetOr("Origin"));
  log::Structured().Log(log::Level::kWarning, line);
}

}  // namespace

http::Handler RefuseCrossSiteWrites(const cors::CrossSiteGuard& guard, http::Handler next) {
  return [&guard, next = std::move(next)](http::Request& request) -> http::Outcome {
    if (!guard.Refuses(request)) return next(request);
    LogRefusal(request);
    return Reply(kCrossSiteRefused);
  };
}

}  // namespace corvane::handlers
