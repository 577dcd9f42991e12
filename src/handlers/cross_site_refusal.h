// The layer between the cross-origin layer and the router that answers the writes the
// cross-site guard refuses, so the refusal still carries the cross-origin headers.
#pragma once

#include "cors/cross_site_guard.h"
#include "http/handler.h"

namespace corvane::handlers {

// A refused request gets 403 {"error": "Cross-site request refused"} and one warning line
// naming its method, path, Sec-Fetch-Site and Origin; every other request goes to `next`
// untouched. `guard` must outlive the returned handler.
http::Handler RefuseCrossSiteWrites(const cors::CrossSiteGuard& guard, http::Handler next);

}  // namespace corvane::handlers
