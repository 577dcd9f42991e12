// Account events for the administrator's webhook, stamped with the injected clock.
#pragma once

#include <chrono>

#include "common/clock.h"
#include "database/user.h"
#include "handlers/context.h"
#include "notify/event.h"

namespace corvane::handlers {

class Notifications {
 public:
  explicit Notifications(const Context& context) : sink_(context.notify), clock_(context.clock) {}

  // Tells the webhook, if one is set, of `kind` happening to `user` now.
  void Notify(notify::EventKind kind, const database::User& user) const {
    if (sink_ == nullptr) return;
    sink_->Post({kind, user.ID, user.Email, user.DisplayName,
                 std::chrono::floor<std::chrono::seconds>(clock_())});
  }

 private:
  notify::Sink* const sink_;  // null: no webhook
  const Clock& clock_;
};

}  // namespace corvane::handlers
