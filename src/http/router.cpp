// Matching is done on the decoded, cleaned path; an unclean path is redirected and
// nothing else runs for it.
#include "http/router.h"

#include <algorithm>
#include <optional>

#include "http/url.h"
#include "metrics/registry.h"

namespace corvane::http {
namespace {

// Cuts a path into its segments, one at a time and without copying, for patterns and
// request paths alike: "/a/b" -> "a","b"; "/a/" -> "a",""; "/" -> "".
class PathSegments {
 public:
  explicit PathSegments(std::string_view path) : rest_(path) {
    if (rest_.starts_with('/')) rest_.remove_prefix(1);
  }

  // The next segment, or nothing once the path is used up.
  std::optional<std::string_view> Next() {
    if (done_) return std::nullopt;
    const auto slash = rest_.find('/');
    if (slash == std::string_view::npos) {
      done_ = true;
      return rest_;
    }
    const std::string_view piece = rest_.substr(0, slash);
    rest_.remove_prefix(slash + 1);
    return piece;
  }

  bool Done() const { return done_; }

 private:
  std::string_view rest_;
  bool done_ = false;
};

Response Redirect(const Request& request, const std::string& clean) {
  Response response;
  response.status = 301;
  std::string location;
  if (request.target.empty() || request.target.front() != '/') {
    // Absolute-form request: keep its scheme and authority.
    auto parsed = ParseRequestTarget(request.target);
    if (parsed && !parsed->scheme.empty()) {
      location = parsed->scheme + "://" + parsed->authority;
    }
  }
  location += EscapePath(clean);
  if (!request.raw_query.empty()) {
    location.push_back('?');
    location += request.raw_query;
  }
  response.headers.Set("Location", location);
  return response;
}

// Counts the answer under its table row once it exists; answers no route took count under a
// row beyond the table.
Outcome Counted(metrics::Registry* metrics, Outcome outcome, std::size_t row) {
  if (const auto* response = std::get_if<Response>(&outcome)) {
    metrics::CountAnswer(metrics, row, response->status);
    return outcome;
  }
  if (metrics == nullptr) return outcome;
  return Deferred{[run = std::move(std::get<Deferred>(outcome).run), metrics, row]() {
    Response response = run();
    metrics->CountAnswer(row, response.status);
    return response;
  }};
}

}  // namespace

Router::Router(std::vector<Route> routes, metrics::Registry* metrics) : metrics_(metrics) {
  entries_.reserve(routes.size());
  for (Route& route : routes) {
    Entry entry;
    PathSegments pieces(route.pattern);
    while (const auto piece = pieces.Next()) {
      Segment segment;
      if (piece->size() >= 2 && piece->front() == '{' && piece->back() == '}') {
        segment.kind = Segment::Kind::kVariable;
        segment.text = std::string(piece->substr(1, piece->size() - 2));
      } else if (*piece == "*" && pieces.Done()) {
        segment.kind = Segment::Kind::kRest;
      } else {
        segment.text = std::string(*piece);
      }
      entry.segments.push_back(std::move(segment));
    }
    entry.route = std::move(route);
    entry.row = entries_.size();
    entry.metrics = metrics;
    entries_.push_back(std::move(entry));
  }
}

bool Router::MatchPath(const Entry& entry, std::string_view path, Request* capture) {
  PathSegments pieces(path);
  for (const Segment& segment : entry.segments) {
    if (segment.kind == Segment::Kind::kRest) return !pieces.Done();
    const auto piece = pieces.Next();
    if (!piece) return false;
    if (segment.kind == Segment::Kind::kVariable) {
      if (piece->empty()) return false;
      if (capture != nullptr) capture->vars.insert_or_assign(segment.text, std::string(*piece));
    } else if (*piece != segment.text) {
      return false;
    }
  }
  return pieces.Done();
}

Outcome Router::Serve(Request& request) const {
  const std::string clean = CleanRequestPath(request.path);
  if (clean != request.path) return Counted(metrics_, Redirect(request, clean), entries_.size());

  bool method_mismatch = false;
  for (const Entry& entry : entries_) {
    if (!MatchPath(entry, request.path, nullptr)) continue;
    const Route& route = entry.route;
    if (std::find(route.methods.begin(), route.methods.end(), request.method) ==
        route.methods.end()) {
      method_mismatch = true;
      continue;
    }
    MatchPath(entry, request.path, &request);
    if (route.execution == Execution::kInline)
      return Counted(metrics_, route.handler(request), entry.row);
    // Two references: small enough for std::function to hold without allocating.
    return Deferred{[&entry, &request]() {
      Response response = Resolve(entry.route.handler(request));
      metrics::CountAnswer(entry.metrics, entry.row, response.status);
      return response;
    }};
  }
  Response response;
  // The catch-all route takes every path, so a miss is always a method mismatch.
  response.status = method_mismatch ? 405 : 404;
  if (!method_mismatch) {
    response.headers.Set("Content-Type", "text/plain; charset=utf-8");
    response.headers.Set("X-Content-Type-Options", "nosniff");
    response.body = "404 page not found\n";
  }
  return Counted(metrics_, std::move(response), entries_.size());
}

}  // namespace corvane::http
