// The JSON form of a user, as the administration endpoints write it.
#include "database/user.h"

namespace corvane::database {

json::Value ToJSON(const User& user) {
  return json::Record{{
      {"id", user.ID},
      {"email", user.Email},
      {"display_name", user.DisplayName},
      {"approved", user.Approved},
      {"created_at", json::Time{user.CreatedAt, 0, std::chrono::seconds{0}}},
  }};
}

}  // namespace corvane::database
