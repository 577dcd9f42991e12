// The store's rules, once for every engine: what an operation decides between its queries (the
// last passkey kept, the bound on passkeys, a token used once, a revocation with a deletion,
// groups replaced whole, a challenge spent with a sign-in, a code redeemed once, a refresh
// token rotated once) and in which unit of work they run.
// One per CORVANE_STORE_RULE of operations.h, with DB's signature after the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/engine.h"

namespace corvane::database::rules {

// Splices an operation's parameters after the engine.
#define CORVANE_AFTER_ENGINE(...) __VA_OPT__(, ) __VA_ARGS__
#define CORVANE_STORE_RULE(name, metric, result, parameters, arguments) \
  result name(const Engine& engine CORVANE_AFTER_ENGINE parameters);
#include "database/operations.h"

}  // namespace corvane::database::rules
