// User administration for the one administrator: list, create, approve, delete. The guard
// trusts the signed cookie and the admin_email setting, not the store.
#include <charconv>
#include <optional>

#include "handlers/handlers.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "log/log.h"

namespace corvane::handlers {
namespace {

// An optional sign, then one or more decimal digits, within signed 64 bits.
std::optional<std::int64_t> ParseUserID(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so "-9223372036854775808" fits.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

// The {id} of the path, or the 400 that says why there is none.
std::optional<std::int64_t> UserIDFromPath(const http::Request& request, http::Response& response) {
  if (!request.vars.contains("id")) {
    writeError(response, "User ID required", 400);
    return std::nullopt;
  }
  auto id = ParseUserID(request.Var("id"));
  if (!id) writeError(response, "Invalid user ID", 400);
  return id;
}

}  // namespace

bool Handlers::isAdmin(const http::Request& request) const {
  auto fetched = store_.GetSession(request, sessions::kAuthSession);
  if (fetched.error) return false;
  const auto email = fetched.session.GetString("user_email");
  return email && config_.IsAdmin(*email);
}

bool Handlers::requireAdmin(http::Response& response, const http::Request& request) const {
  if (isAdmin(request)) return true;
  writeError(response, "Admin access required", 403);
  return false;
}

http::Response Handlers::ListUsers(const http::Request& request) const {
  http::Response response;
  if (!requireAdmin(response, request)) return response;
  auto users = db_.ListUsers();
  if (!users) {
    log::Structured().Error("Failed to list users: " + users.error().text());
    writeError(response, "Failed to list users", 500);
    return response;
  }
  if (users->empty()) {
    writeJSON(response, json::Value());  // no users: null, not []
    return response;
  }
  json::Array list;
  list.reserve(users->size());
  for (const auto& user : *users) list.push_back(database::ToJSON(user));
  writeJSON(response, std::move(list));
  return response;
}

http::Response Handlers::CreateUser(const http::Request& request) const {
  http::Response response;
  if (!requireAdmin(response, request)) return response;
  std::string email, display_name;
  bool approved = false;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("email", email) || !body->Text("display_name", display_name) ||
      !body->Bool("approved", approved)) {
    writeError(response, "Invalid request body", 400);
    return response;
  }
  if (!config_.IsEmailAllowed(email)) {
    writeError(response, "Email address not allowed", 403);
    return response;
  }
  auto created = db_.CreateUserWithApproval(email, display_name, approved);
  if (!created) {
    if (created.error().text().find("UNIQUE constraint failed") != std::string::npos) {
      writeError(response, "User already exists", 409);
    } else {
      log::Structured().Error("Failed to create user: " + created.error().text());
      writeError(response, "Failed to create user", 500);
    }
    return response;
  }
  writeJSON(response, database::ToJSON(*created));
  return response;
}

http::Response Handlers::UpdateUser(const http::Request& request) const {
  http::Response response;
  if (!requireAdmin(response, request)) return response;
  const auto id = UserIDFromPath(request, response);
  if (!id) return response;
  std::optional<bool> approved;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->OptionalBool("approved", approved)) {
    writeError(response, "Invalid request body", 400);
    return response;
  }
  auto user = db_.GetUser(*id);
  if (!user) {
    writeError(response, "User not found", 404);
    return response;
  }
  if (approved.value_or(false)) {
    if (auto done = db_.ApproveUser(*id); !done) {
      log::Structured().Error("Failed to approve user: " + done.error().text());
      writeError(response, "Failed to approve user", 500);
      return response;
    }
    user->Approved = true;
    log::Structured().Info("User approved: " + user->Email);
  }
  writeJSON(response, database::ToJSON(*user));
  return response;
}

http::Response Handlers::DeleteUser(const http::Request& request) const {
  http::Response response;
  if (!requireAdmin(response, request)) return response;
  const auto id = UserIDFromPath(request, response);
  if (!id) return response;
  if (auto done = db_.DeleteUser(*id); !done) {
    log::Structured().Error("Failed to delete user: " + done.error().text());
    writeError(response, "Failed to delete user", 500);
    return response;
  }
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

}  // namespace corvane::handlers
