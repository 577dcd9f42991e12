// A user row and its JSON form.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "json/value.h"

namespace corvane::database {

struct User {
  std::int64_t ID = 0;
  std::string Email;  // unique, compared byte for byte
  std::string DisplayName;
  bool Approved = false;
  std::chrono::sys_seconds CreatedAt{};  // UTC, whole seconds, written by SQLite

  bool operator==(const User&) const = default;
};

// {"id", "email", "display_name", "approved", "created_at"} in that order; created_at in
// UTC, written with "Z".
json::Value ToJSON(const User& user);

}  // namespace corvane::database
