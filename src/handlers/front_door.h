// The front door every request comes through: the cross-origin layer, inside it the cross-site
// guard's refusals (so a refused write still carries the cross-origin headers), then the
// router. Built in one place for the service, the fuzzer and the tests, so what is fuzzed is
// what serves.
#pragma once

#include <string>
#include <vector>

#include "cors/client_origins.h"
#include "cors/cross_site_guard.h"
#include "http/handler.h"
#include "http/router.h"
#include "metrics/registry.h"

namespace corvane::handlers {

class FrontDoor {
 public:
  // `allowed_origins` as cors.allowed_origins holds them; `metrics` null: not counted.
  // `client_origins`: the provider's paths and its clients' origins, which take those paths
  // out of the cross-origin layer's hands (none: the provider is off).
  FrontDoor(std::vector<http::Route> routes, const std::vector<std::string>& allowed_origins,
            metrics::Registry* metrics = nullptr, cors::ClientOrigins client_origins = {});
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  // The whole chain; it borrows this front door, which must outlive it.
  const http::Handler& Handler() const { return handler_; }

 private:
  const http::Router router_;
  const cors::CrossSiteGuard guard_;
  http::Handler handler_;
};

}  // namespace corvane::handlers
