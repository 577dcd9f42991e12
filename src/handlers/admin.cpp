// The administrator's endpoints, each behind the admin guard; a delete or a revocation is
// applied to this process's snapshot before the answer.
#include "handlers/admin.h"

#include <optional>

#include "common/address_text.h"
#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/log_format.h"
#include "handlers/path_ids.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "handlers/revocations.h"
#include "log/log.h"

namespace corvane::handlers {
namespace {

// The administration endpoints' own answers besides their success (shared ones: answers.h).
constexpr Answer kListFailed{500, "Failed to list users"};
constexpr Answer kApproveFailed{500, "Failed to approve user"};
constexpr Answer kDeleteFailed{500, "Failed to delete user"};
constexpr Answer kRevokeFailed{500, "Failed to revoke sessions"};
// Without it admin_email would be unclaimed while the service runs, for anybody to sign up with.
constexpr Answer kAdminAccountKept{409, "The administrator's account cannot be deleted"};

}  // namespace

http::Response Admin::ListUsers(const http::Request& request) const {
  http::Response response;
  // A value here is the finished refusal to send; an empty one lets the request through. It stands
  // ahead of any store call, so a refused caller causes no read or write of users.
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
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

http::Response Admin::CreateUser(const http::Request& request) const {
  http::Response response;
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  std::string email, display_name;
  bool approved = false;
  auto body = JsonBody::Parse(request.body);
  // The checks stop at the first failure, so `body` is not dereferenced when parsing failed. A
  // body without `approved` leaves the false set above, and the account is created unapproved.
  if (!body || !body->Text("email", email) || !body->Text("display_name", display_name) ||
      !body->Bool("approved", approved)) {
    return Reply(kInvalidRequestBody);
  }
  // Both address checks come before the insert, so a refused address leaves no row behind.
  if (!config_.IsEmailAllowed(email)) return Reply(kEmailNotAllowed);
  if (FindAddressFault(email)) return Reply(kLookAlikeEmail);
  auto created = db_.CreateUserWithApproval(email, display_name, approved);
  if (!created) {
    // A conflict is the caller's to resolve and gets its own answer without an error in the log;
    // any other failure is logged in detail while the client sees only the general answer.
    if (created.error().kind == ErrorKind::kConflict) return Reply(kUserAlreadyExists);
    log::Structured().Error("Failed to create user: " + CutForLog(created.error().text()));
    return Reply(kCreateFailed);
  }
  audit::Success(audit::Event::kCreateUser, audit::SignedIn(sessions_, request),
                 audit::Of(*created), request);
  writeJSON(response, database::ToJSON(*created));
  return response;
}

http::Response Admin::UpdateUser(const http::Request& request) const {
  http::Response response;
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  // The error side already holds the answer to send, so a bad id in the path ends here, before the
  // body is parsed.
  if (!id) return Reply(id.error());
  bool approved = false;  // absent or null: nothing to change
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Bool("approved", approved)) return Reply(kInvalidRequestBody);
  // Read before the update for three uses: to answer for an account that can't be read, to know
  // whether it was approved already, and to have a row to return.
  auto user = db_.GetUser(*id);
  if (!user) return Reply(AccountReadFailure(user.error(), "Failed to approve user"));
  // This endpoint only ever grants approval. With `approved` false the stored row is left alone
  // and returned as read, so an approved user stays approved.
  if (approved) {
    if (auto done = db_.ApproveUser(*id); !done) {
      log::Structured().Error("Failed to approve user: " + done.error().text());
      return Reply(kApproveFailed);
    }
    // Tested against the row as it was before the update, so it must precede the assignment below,
    // after which it could never be true. Approving an already approved user writes and audits
    // again but sends no second notification.
    if (!user->Approved) notifications_.Notify(notify::EventKind::kApproved, *user);
    // The row in hand predates the update; setting the flag makes the answer show the new state
    // without a second read.
    user->Approved = true;
    log::Structured().Info("User approved: " + CutForLog(user->Email));
    audit::Success(audit::Event::kApprove, audit::SignedIn(sessions_, request), audit::Of(*user),
                   request);
  }
  writeJSON(response, database::ToJSON(*user));
  return response;
}

http::Response Admin::DeleteUser(const http::Request& request) const {
  http::Response response;
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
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
  // Only a row that was read can be matched to the administrator. An id with no account goes on to
  // the delete, is audited by its number alone and notifies nobody.
  if (doomed && config_.IsAdmin(doomed->Email)) return Reply(kAdminAccountKept);
  const audit::Party deleted = doomed ? audit::Of(*doomed) : audit::Party{*id, std::nullopt};
  if (auto done = db_.DeleteUser(*id, NowSeconds(clock_)); !done) {
    log::Structured().Error("Failed to delete user: " + done.error().text());
    return Reply(kDeleteFailed);
  }
  // Runs only once the store has accepted the delete, so a failed one returns above with the
  // snapshot untouched.
  ApplyRevocations(snapshot_, db_);
  audit::Success(audit::Event::kDeleteUser, audit::SignedIn(sessions_, request), deleted, request);
  if (doomed) notifications_.Notify(notify::EventKind::kDeleted, *doomed);
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

http::Response Admin::RevokeUserSessions(const http::Request& request) const {
  http::Response response;
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  // Two layers of result: an error means the store failed and gives a 500, while a value of false
  // means there was no such user and gives the not-found answer. Neither touches the snapshot or
  // records a success.
  auto revoked = db_.RevokeSessions(*id, NowSeconds(clock_));
  if (!revoked) {
    log::Structured().Error("Failed to revoke sessions: " + revoked.error().text());
    return Reply(kRevokeFailed);
  }
  if (!*revoked) return Reply(kUserNotFound);
  ApplyRevocations(snapshot_, db_);
  log::Structured().Info("Sessions revoked for user " + std::to_string(*id) +
                         " by the administrator");
  // Unlike DeleteUser, this handler has read no user row, so the audited party is made from the
  // store and the id. The account is still there to be looked up after a revocation.
  audit::Success(audit::Event::kRevokeSessions, audit::SignedIn(sessions_, request),
                 audit::ById(db_, *id), request);
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

}  // namespace corvane::handlers
