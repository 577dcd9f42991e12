// The per-request policy depends on the request's own origin (a wildcard match admits it by
// name), so it is decided per request; only the split of the configured list is done once.
#include "cors/middleware.h"

#include <algorithm>
#include <memory>

#include "common/ascii.h"
#include "cors/wildcard.h"
#include "http/headers.h"

namespace corvane::cors {
namespace {

// Builds a middleware that answers CORS preflights itself and adds CORS headers to the answers of
// the handler it wraps. WildcardCORS prepares one Settings object, which the handlers share and
// only read. For each request PolicyFor turns Settings and the Origin header into a short-lived
// Policy. An OPTIONS request that names a requested method ends in Preflight and never reaches the
// next handler; for the others the headers are worked out first, and put in front of the
// response's own once the next handler has produced it.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

struct Settings {
  Config config;
  WildcardMatcher matcher{{}};
  bool has_patterns = false;
  std::vector<std::string> exact;  // lower-cased, in configuration order
};

// Valid only for the origin it was built for, since a pattern match adds that one origin to the
// list. Both sides of the comparison are lower-cased, so letter case does not matter.
struct Policy {
  bool allow_all = false;
  std::vector<std::string> origins;  // lower-cased

  bool Allows(std::string_view origin) const {
    if (allow_all) return true;
    const std::string lower = Lower(origin);
    return std::find(origins.begin(), origins.end(), lower) != origins.end();
  }
};

Policy PolicyFor(const Settings& settings, std::string_view origin) {
  Policy policy;
  if (settings.has_patterns && !origin.empty() && settings.matcher.MatchOrigin(origin)) {
    // Stored in lower case because Allows looks up the lower-cased origin; the spelling as sent
    // would be missed if it had capitals.
    policy.origins.push_back(Lower(origin));
  }
  policy.origins.insert(policy.origins.end(), settings.exact.begin(), settings.exact.end());
  policy.allow_all =
      policy.origins.empty() ||
      std::find(policy.origins.begin(), policy.origins.end(), "*") != policy.origins.end();
  return policy;
}

// OPTIONS passes even when the configured list lacks it. Other methods must match an entry
// exactly, including letter case.
bool MethodAllowed(const Settings& settings, std::string_view method) {
  if (method == "OPTIONS") return true;
  const auto& methods = settings.config.AllowedMethods;
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

http::Response Preflight(const Settings& settings, const http::Request& request,
                         std::string_view origin) {
  http::Response response;
  response.status = 204;
  // Added before the early returns, so that a 204 without any allow headers also tells caches
  // which request headers the answer depends on.
  response.headers.Add("Vary",
                       "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  const Policy policy = PolicyFor(settings, origin);
  if (origin.empty() || !policy.Allows(origin)) return response;
  const std::string_view method = request.headers.GetOr("Access-Control-Request-Method");
  if (!MethodAllowed(settings, method)) return response;

  const auto lines = request.headers.Values("Access-Control-Request-Headers");
  std::vector<std::string> canonical;
  bool unchanged = true;
  bool one_per_line = true;
  for (auto line : lines) {
    std::size_t pieces = 0;
    std::string_view rest = line;
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view piece = TrimOws(rest.substr(0, comma));
      // Empty pieces are neither kept nor counted, so a blank line ends with zero pieces and
      // clears one_per_line.
      if (!piece.empty()) {
        ++pieces;
        canonical.push_back(http::CanonicalHeaderKey(piece));
        if (canonical.back() != piece) unchanged = false;
      }
      // Must come before the remove_prefix: npos + 1 wraps to 0, nothing would be removed and the
      // loop would never end.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (pieces != 1) one_per_line = false;
  }

  response.headers.Add("Access-Control-Allow-Origin",
                       policy.allow_all ? std::string_view("*") : origin);
  response.headers.Add("Access-Control-Allow-Methods", method);
  if (!canonical.empty()) {
    // The request's lines are repeated as they came only if each held one name already in
    // canonical form. Otherwise the names go out as one list: a single line "X-A,X-B" becomes
    // "X-A, X-B".
    if (unchanged && one_per_line) {
      for (auto line : lines) response.headers.Add("Access-Control-Allow-Headers", line);
    } else {
      std::string joined;
      for (std::size_t i = 0; i < canonical.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += canonical[i];
      }
      response.headers.Add("Access-Control-Allow-Headers", joined);
    }
  }
  if (settings.config.AllowCredentials)
    response.headers.Add("Access-Control-Allow-Credentials", "true");
  return response;
}

// The layer's headers come first; the router's answer keeps them and adds its own.
void PrependHeaders(const http::Headers& first, http::Response& response) {
  // Starting from the layer's fields and adding the response's after them sets the order. A name
  // present in both, such as Vary, is added again rather than looked up and replaced.
  http::Headers merged = first;
  for (const auto& field : response.headers.fields()) merged.Add(field.name, field.value);
  response.headers = std::move(merged);
}

}  // namespace

Middleware WildcardCORS(Config config) {
  auto settings = std::make_shared<Settings>();
  std::vector<std::string> patterns;
  for (const auto& entry : config.AllowedOrigins) {
    if (entry.find('*') != std::string::npos) {
      patterns.push_back(entry);
    } else {
      settings->exact.push_back(Lower(entry));
    }
  }
  // Has to be read before the next line moves `patterns` away; likewise `config` is moved only
  // after the loop over its origins is done.
  settings->has_patterns = !patterns.empty();
  settings->matcher = NewWildcardMatcher(std::move(patterns));
  settings->config = std::move(config);

  // Each closure holds its own share of the settings, so they live as long as any handler made
  // from this middleware.
  return [settings](http::Handler next) -> http::Handler {
    return [settings, next = std::move(next)](http::Request& request) -> http::Outcome {
      const std::string_view origin = request.headers.GetOr("Origin");
      // An OPTIONS request without Access-Control-Request-Method is no preflight and goes on to
      // the next handler like any other.
      if (request.method == "OPTIONS" &&
          !request.headers.GetOr("Access-Control-Request-Method").empty()) {
        return Preflight(*settings, request, origin);
      }
      http::Headers added;
      added.Add("Vary", "Origin");
      const Policy policy = PolicyFor(*settings, origin);
      if (!origin.empty() && MethodAllowed(*settings, request.method) && policy.Allows(origin)) {
        added.Add("Access-Control-Allow-Origin", policy.allow_all ? std::string_view("*") : origin);
        if (settings->config.AllowCredentials)
          added.Add("Access-Control-Allow-Credentials", "true");
      }
      // The closure owns `added`, so it does not depend on this call's locals when it is run on
      // the response.
      return http::Then(next(request), [added = std::move(added)](http::Response& response) {
        PrependHeaders(added, response);
      });
    };
  };
}

}  // namespace corvane::cors
