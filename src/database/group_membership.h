// A group membership row: the user belongs to the named group.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::database {

struct GroupMembership {
  std::int64_t user_id = 0;
  std::string group;

  bool operator==(const GroupMembership&) const = default;
};

}  // namespace corvane::database
