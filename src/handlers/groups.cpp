// A change of groups reaches /auth through the snapshot, reloaded here before answering.
#include "handlers/groups.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "access/group_name.h"
#include "handlers/answers.h"
#include "handlers/log_format.h"
#include "handlers/path_ids.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "handlers/revocations.h"
#include "log/log.h"

namespace corvane::handlers {
namespace {

// The group endpoints' own answers besides their success (shared ones: answers.h); a bad
// name is answered with the name in the message.
constexpr Answer kGroupsReadFailed{500, "Failed to get groups"};
constexpr Answer kGroupsWriteFailed{500, "Failed to set groups"};
constexpr int kInvalidGroupStatus = 400;

json::Value GroupList(const std::vector<std::string>& groups) {
  json::Array list;
  list.reserve(groups.size());
  for (const auto& group : groups) list.emplace_back(group);
  return list;
}

}  // namespace

// The user is looked up before the groups, so that an unknown id is answered as such rather than
// left to whatever the group read makes of it.
http::Response Groups::GetUserGroups(const http::Request& request) const {
  http::Response response;
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  if (auto user = db_.GetUser(*id); !user) {
    if (user.error().kind == ErrorKind::kNotFound) return Reply(kUserNotFound);
    log::Structured().Error("Failed to get groups: " + user.error().text());
    return Reply(kGroupsReadFailed);
  }
  auto groups = db_.GetUserGroups(*id);
  if (!groups) {
    log::Structured().Error("Failed to get groups: " + groups.error().text());
    return Reply(kGroupsReadFailed);
  }
  writeJSON(response, GroupList(*groups));
  return response;
}

http::Response Groups::SetUserGroups(const http::Request& request) const {
  http::Response response;
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  std::optional<std::vector<std::string>> groups;
  auto body = JsonBody::Parse(request.body);
  // The last test catches a body in which "groups" was left unset. A list that is present but
  // empty passes, and the user ends up with no groups.
  if (!body || !body->TextList("groups", groups) || !groups) return Reply(kInvalidRequestBody);
  // Every name is checked before anything is written, so one bad name leaves the user's groups as
  // they were.
  for (const auto& group : *groups) {
    if (!access::IsGroupName(group)) {
      writeError(response,
                 "Invalid group name \"" + CutForLog(group) +
                     "\": want 1 to 64 of a-z, 0-9, '_', '.' and '-'",
                 kInvalidGroupStatus);
      return response;
    }
  }
  // std::unique drops only adjacent repeats, hence the sort first: [ops, dev, ops] becomes [dev,
  // ops, ops], then [dev, ops]. The store, the log line and the answer all get this form.
  std::sort(groups->begin(), groups->end());
  groups->erase(std::unique(groups->begin(), groups->end()), groups->end());
  // Two outcomes are told apart: an error means the write failed, while a false value means there
  // is no such user.
  auto set = db_.SetUserGroups(*id, *groups);
  if (!set) {
    log::Structured().Error("Failed to set groups: " + set.error().text());
    return Reply(kGroupsWriteFailed);
  }
  if (!*set) return Reply(kUserNotFound);
  // Has to follow the write, since a reload before it would pick up the old groups.
  ApplyRevocations(snapshot_, db_);
  std::string joined;
  // An empty text marks the first name, which works because the check above lets no empty name
  // through: [dev, ops] gives "dev,ops".
  for (const auto& group : *groups) joined += (joined.empty() ? "" : ",") + group;
  log::Structured().Info("Groups of user " + std::to_string(*id) + " set to [" + joined + "]");
  writeJSON(response, GroupList(*groups));
  return response;
}

}  // namespace corvane::handlers
