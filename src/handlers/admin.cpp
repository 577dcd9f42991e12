// User administration for the one administrator: list, create, approve, delete, end
// sessions. The guard trusts the signed cookie, the revocations and the admin_email setting,
// not the store.
#include <optional>

#include "common/address_text.h"
#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/handlers.h"
#include "handlers/log_format.h"
#include "handlers/path_ids.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "log/log.h"

namespace corvane::handlers {
namespace {

// The administration endpoints' own answers besides their success (shared ones: answers.h).
constexpr Answer kAdminAccessRequired{403, "Admin access required"};
constexpr Answer kListFailed{500, "Failed to list users"};
constexpr Answer kApproveFailed{500, "Failed to approve user"};
constexpr Answer kDeleteFailed{500, "Failed to delete user"};
constexpr Answer kRevokeFailed{500, "Failed to revoke sessions"};
// Without it admin_email would be unclaimed while the service runs, for anybody to sign up with.
constexpr Answer kAdminAccountKept{409, "The administrator's account cannot be deleted"};

}  // namespace

bool Handlers::isAdmin(const http::Request& request) const {
  auto fetched = store_.GetSession(request, sessions::kAuthSession);
  if (fetched.error) return false;
  const sessions::AuthSession session(fetched.session);
  const auto email = session.UserEmail();
  return email && config_.IsAdmin(*email) && !Revoked(session);
}

std::optional<http::Response> Handlers::requireAdmin(const http::Request& request) const {
  if (isAdmin(request)) return std::nullopt;
  return Reply(kAdminAccessRequired);
}

http::Response Handlers::ListUsers(const http::Request& request) const {
  http::Response response;
  if (auto refused = requireAdmin(request)) return std::move(*refused);
  auto users = db_.ListUsers();
  if (!users) {
    log::Structured().Error("Failed to list users: " + users.error().text());
    return Reply(kListFailed);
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
  if (auto refused = requireAdmin(request)) return std::move(*refused);
  std::string email, display_name;
  bool approved = false;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("email", email) || !body->Text("display_name", display_name) ||
      !body->Bool("approved", approved)) {
    return Reply(kInvalidRequestBody);
  }
  if (!config_.IsEmailAllowed(email)) return Reply(kEmailNotAllowed);
  if (FindAddressFault(email)) return Reply(kLookAlikeEmail);
  auto created = db_.CreateUserWithApproval(email, display_name, approved);
  if (!created) {
    if (created.error().kind == ErrorKind::kConflict) return Reply(kUserAlreadyExists);
    log::Structured().Error("Failed to create user: " + CutForLog(created.error().text()));
    return Reply(kCreateFailed);
  }
  audit::Success(audit::Event::kCreateUser, audit::SignedIn(store_, request), audit::Of(*created),
                 request);
  writeJSON(response, database::ToJSON(*created));
  return response;
}

http::Response Handlers::UpdateUser(const http::Request& request) const {
  http::Response response;
  if (auto refused = requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  bool approved = false;  // absent or null: nothing to change
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Bool("approved", approved)) return Reply(kInvalidRequestBody);
  auto user = db_.GetUser(*id);
  if (!user) return Reply(AccountReadFailure(user.error(), "Failed to approve user"));
  if (approved) {
    if (auto done = db_.ApproveUser(*id); !done) {
      log::Structured().Error("Failed to approve user: " + done.error().text());
      return Reply(kApproveFailed);
    }
    if (!user->Approved) Notify(notify::EventKind::kApproved, *user);
    user->Approved = true;
    log::Structured().Info("User approved: " + CutForLog(user->Email));
    audit::Success(audit::Event::kApprove, audit::SignedIn(store_, request), audit::Of(*user),
                   request);
  }
  writeJSON(response, database::ToJSON(*user));
  return response;
}

http::Response Handlers::DeleteUser(const http::Request& request) const {
  http::Response response;
  if (auto refused = requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  // Read first: afterwards nobody could say whose account it was.
  const auto doomed = db_.GetUser(*id);
  if (!doomed && doomed.error().kind != ErrorKind::kNotFound) {
    // Unread, it might be the administrator's; and a busy store would make the delete wait out
    // the same lock a second time.
    log::Structured().Error("Failed to delete user: " + doomed.error().text());
    return Reply(kDeleteFailed);
  }
  if (doomed && config_.IsAdmin(doomed->Email)) return Reply(kAdminAccountKept);
  const audit::Party deleted = doomed ? audit::Of(*doomed) : audit::Party{*id, std::nullopt};
  if (auto done = db_.DeleteUser(*id, NowSeconds()); !done) {
    log::Structured().Error("Failed to delete user: " + done.error().text());
    return Reply(kDeleteFailed);
  }
  ApplyRevocations();
  audit::Success(audit::Event::kDeleteUser, audit::SignedIn(store_, request), deleted, request);
  if (doomed) Notify(notify::EventKind::kDeleted, *doomed);
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

}  // namespace corvane::handlers

namespace corvane::handlers {

http::Response Handlers::RevokeUserSessions(const http::Request& request) const {
  http::Response response;
  if (auto refused = requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  auto revoked = db_.RevokeSessions(*id, NowSeconds());
  if (!revoked) {
    log::Structured().Error("Failed to revoke sessions: " + revoked.error().text());
    return Reply(kRevokeFailed);
  }
  if (!*revoked) return Reply(kUserNotFound);
  ApplyRevocations();
  log::Structured().Info("Sessions revoked for user " + std::to_string(*id) +
                         " by the administrator");
  audit::Success(audit::Event::kRevokeSessions, audit::SignedIn(store_, request),
                 audit::ById(db_, *id), request);
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

}  // namespace corvane::handlers
