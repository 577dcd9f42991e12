// Matching is done on the decoded, cleaned path; an unclean path is redirected and
// nothing else runs for it.
#include "http/router.h"

#include <algorithm>

#include "http/url.h"

namespace corvane::http {
namespace {

std::vector<std::string_view> SplitSegments(std::string_view path) {
  // "/a/b" -> {"a","b"}; "/a/" -> {"a",""}; "/" -> {""}
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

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

}  // namespace

void Router::Handle(std::vector<std::string> methods, std::string_view path_template,
                    HandlerFunc handler, Execution execution) {
  Route route;
  route.methods = std::move(methods);
  for (auto piece : SplitSegments(path_template)) {
    Segment segment;
    if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') {
      segment.variable = true;
      segment.text = std::string(piece.substr(1, piece.size() - 2));
    } else {
      segment.text = std::string(piece);
    }
    route.segments.push_back(std::move(segment));
  }
  route.handler = std::move(handler);
  route.execution = execution;
  routes_.push_back(std::move(route));
}

void Router::HandlePrefix(std::vector<std::string> methods, std::string_view prefix,
                          HandlerFunc handler, Execution execution) {
  Route route;
  route.methods = std::move(methods);
  route.prefix = std::string(prefix);
  route.is_prefix = true;
  route.handler = std::move(handler);
  route.execution = execution;
  routes_.push_back(std::move(route));
}

void Router::HandlePrefixOutcome(std::vector<std::string> methods, std::string_view prefix,
                                 OutcomeFunc handler) {
  Route route;
  route.methods = std::move(methods);
  route.prefix = std::string(prefix);
  route.is_prefix = true;
  route.outcome_handler = std::move(handler);
  routes_.push_back(std::move(route));
}

bool Router::MatchPath(const Route& route, std::string_view path, Request* capture) {
  if (route.is_prefix) return path.starts_with(route.prefix);
  // Walks the path's segments against the template's, as SplitSegments would cut them,
  // without building the list on every request.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t pos = 0;  // start of the next segment; past the end once none is left
  for (const Segment& segment : route.segments) {
    if (pos > path.size()) return false;
    const auto slash = path.find('/', pos);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view piece = path.substr(pos, end - pos);
    if (segment.variable) {
      if (piece.empty()) return false;
      if (capture != nullptr) capture->vars.insert_or_assign(segment.text, std::string(piece));
    } else if (piece != segment.text) {
      return false;
    }
    pos = end + 1;
  }
  return pos == path.size() + 1;
}

Outcome Router::Serve(Request& request) const {
  const std::string clean = CleanRequestPath(request.path);
  if (clean != request.path) return Redirect(request, clean);

  bool method_mismatch = false;
  for (const Route& route : routes_) {
    if (!MatchPath(route, request.path, nullptr)) continue;
    if (std::find(route.methods.begin(), route.methods.end(), request.method) ==
        route.methods.end()) {
      method_mismatch = true;
      continue;
    }
    MatchPath(route, request.path, &request);
    if (route.outcome_handler) return route.outcome_handler(request);
    if (route.execution == Execution::kInline) return route.handler(request);
    return Deferred{[&handler = route.handler, &request]() { return handler(request); }};
  }
  Response response;
  // The catch-all route takes every path, so a miss is always a method mismatch.
  response.status = method_mismatch ? 405 : 404;
  if (!method_mismatch) {
    response.headers.Set("Content-Type", "text/plain; charset=utf-8");
    response.headers.Set("X-Content-Type-Options", "nosniff");
    response.body = "404 page not found\n";
  }
  return response;
}

}  // namespace corvane::http
