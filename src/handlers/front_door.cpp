/*
 * Builds the request chain from the inside out and keeps the outermost handler; with provider
 * paths given, that handler holds both the guarded router and the general chain around it.
 */
#include "handlers/front_door.h"

#include <utility>

#include "cors/middleware.h"
#include "handlers/cross_site_refusal.h"

namespace corvane::handlers {

FrontDoor::FrontDoor(std::vector<http::Route> routes,
                     const std::vector<std::string>& allowed_origins, metrics::Registry* metrics,
                     cors::ClientOrigins client_origins)
    : router_(std::move(routes), metrics), guard_(allowed_origins) {
  cors::Config cors;
  cors.AllowedOrigins = allowed_origins;
  // The lambda holds this front door's address, so a copied or moved object would serve through
  // the old one's router.
  http::Handler guarded = RefuseCrossSiteWrites(
      guard_, [this](http::Request& request) { return router_.Serve(request); });
  http::Handler general = cors::WildcardCORS(std::move(cors))(guarded);
  if (client_origins.paths.empty()) {
    handler_ = std::move(general);
    return;
  }
  handler_ =
      cors::ClientOriginsCORS(std::move(client_origins), std::move(guarded), std::move(general));
}

}  // namespace corvane::handlers
