// What a person has let an app receive: the scopes granted to one client.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::database {

struct Consent {
  std::int64_t user_id = 0;
  std::string client_id;
  std::string scope;            // space-separated
  std::int64_t granted_at = 0;  // Unix seconds

  bool operator==(const Consent&) const = default;
};

}  // namespace corvane::database
