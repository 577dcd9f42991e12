// The administrator's view of a user's groups: read them, replace them.
#pragma once

#include "access/access_snapshot.h"
#include "database/db.h"
#include "handlers/admin_guard.h"
#include "handlers/context.h"
#include "http/message.h"

namespace corvane::handlers {

class Groups {
 public:
  explicit Groups(const Context& context)
      : db_(context.db), snapshot_(context.snapshot), admin_(context) {}

  // GET and PUT /api/users/{id}/groups: the user's groups as a sorted list of names.
  http::Response GetUserGroups(const http::Request& request) const;
  http::Response SetUserGroups(const http::Request& request) const;

 private:
  const database::DB& db_;
  access::AccessSnapshot& snapshot_;
  const AdminGuard admin_;
};

}  // namespace corvane::handlers
