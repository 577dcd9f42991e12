#include "handlers/front_door.h"

#include <utility>

#include "cors/middleware.h"
#include "handlers/cross_site_refusal.h"

namespace corvane::handlers {

FrontDoor::FrontDoor(std::vector<http::Route> routes,
                     const std::vector<std::string>& allowed_origins, metrics::Registry* metrics)
    : router_(std::move(routes), metrics), guard_(allowed_origins) {
  cors::Config cors;
  cors.AllowedOrigins = allowed_origins;
  handler_ = cors::WildcardCORS(std::move(cors))(RefuseCrossSiteWrites(
      guard_, [this](http::Request& request) { return router_.Serve(request); }));
}

}  // namespace corvane::handlers
