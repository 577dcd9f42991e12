// Lists this short need no index: a registry holds a handful of clients.
#include "cors/client_origins.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "common/ascii.h"

namespace corvane::cors {
namespace {

// Requests on the configured paths are split off first. Of those, a preflight is answered without
// running the wrapped handler, and anything else runs through it and has cross-origin headers
// merged into its answer. Both branches judge the origin by the same lookup, over one constant
// configuration.
bool Listed(const std::vector<std::string>& origins, std::string_view origin) {
  return std::any_of(origins.begin(), origins.end(), [origin](const std::string& listed) {
    return EqualsIgnoreCase(listed, origin);
  });
}

http::Response Preflight(const ClientOrigins& config, const http::Request& request) {
  http::Response response;
  response.status = 204;
  response.headers.Add("Vary",
                       "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  const std::string_view origin = request.headers.GetOr("Origin");
  const std::string_view method = request.headers.GetOr("Access-Control-Request-Method");
  // A refusal is still a 204: the missing allow headers are what make the browser block the call.
  // Vary is already set here, so caches keep refusals apart by origin too.
  if (origin.empty() || !Listed(config.origins, origin)) return response;
  if (method != "GET" && method != "POST") return response;
  response.headers.Add("Access-Control-Allow-Origin", origin);
  response.headers.Add("Access-Control-Allow-Methods", "GET, POST");
  response.headers.Add("Access-Control-Allow-Headers", "Authorization, Content-Type");
  response.headers.Add("Access-Control-Max-Age", "600");
  return response;
}

}  // namespace

http::Handler ClientOriginsCORS(ClientOrigins config, http::Handler own, http::Handler others) {
  auto shared = std::make_shared<const ClientOrigins>(std::move(config));
  return [shared, own = std::move(own),
          others = std::move(others)](http::Request& request) -> http::Outcome {
    const auto& paths = shared->paths;
    if (std::find(paths.begin(), paths.end(), request.path) == paths.end()) {
      return others(request);
    }
    // OPTIONS without Access-Control-Request-Method is no preflight and goes to `own` like any
    // other method.
    if (request.method == "OPTIONS" && request.headers.Has("Access-Control-Request-Method")) {
      return Preflight(*shared, request);
    }
    // Worked out before `own` runs, so the continuation needs only `added` and holds no reference
    // to the request.
    http::Headers added;
    added.Add("Vary", "Origin");
    const std::string_view origin = request.headers.GetOr("Origin");
    if (!origin.empty() && Listed(shared->origins, origin)) {
      added.Add("Access-Control-Allow-Origin", origin);
    }
    return http::Then(own(request), [added = std::move(added)](http::Response& response) {
      // A copy, because the captured `added` is const inside this lambda.
      http::Headers merged = added;
      for (const auto& field : response.headers.fields()) merged.Add(field.name, field.value);
      response.headers = std::move(merged);
    });
  };
}

}  // namespace corvane::cors
