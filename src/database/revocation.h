// A revocation row: every sign-in cookie of the user signed at or before not_before is void.
#pragma once

#include <cstdint>

namespace corvane::database {

struct Revocation {
  std::int64_t user_id = 0;
  std::int64_t not_before = 0;  // Unix seconds, compared with a cookie's signing second

  bool operator==(const Revocation&) const = default;
};

}  // namespace corvane::database
