// Every store operation as the metrics know it: an index in the operation list's order and the
// label the exposition shows for it. The registry is handed the names at start, so the metrics
// need know nothing of the store.
#pragma once

#include <array>
#include <string_view>

namespace corvane::database {

// One per DB operation, named after it, in the list's order (operations.h).
enum class StoreOperation {
#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit) k##name,
#define CORVANE_STORE_RULE(name, metric, result, parameters, arguments) k##name,
#include "database/operations.h"
};

// The labels dashboards key on, by StoreOperation.
inline constexpr auto kStoreOperationNames = std::to_array<std::string_view>({
#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit) metric,
#define CORVANE_STORE_RULE(name, metric, result, parameters, arguments) metric,
#include "database/operations.h"
});

}  // namespace corvane::database
