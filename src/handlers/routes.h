// The service's one route table: what the server, the fuzzer and the tests all route by.
#pragma once

#include <vector>

#include "handlers/handlers.h"
#include "http/router.h"
#include "http/static_files.h"
#include "metrics/registry.h"

namespace corvane::handlers {

// Every route, in the order requests are tried, answered by the groups of `h` and, for
// everything the API does not take, by `files`; finished ceremonies count into `metrics`
// (null: not counted). All three must outlive the routes.
std::vector<http::Route> Routes(const Handlers& h, const http::FileServer& files,
                                metrics::Registry* metrics = nullptr);

}  // namespace corvane::handlers
