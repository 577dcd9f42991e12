// What the administrator is told about: an account event, and the one call handlers make.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::notify {

enum class EventKind { kSignupPending, kApproved, kDeleted };

// The event's name on the wire: "signup_pending", "approved" or "deleted".
constexpr std::string_view EventName(EventKind kind) {
  switch (kind) {
    case EventKind::kSignupPending: return "signup_pending";
    case EventKind::kApproved: return "approved";
    case EventKind::kDeleted: return "deleted";
  }
  return "";
}

struct Event {
  EventKind kind = EventKind::kSignupPending;
  std::int64_t user_id = 0;
  std::string email;
  std::string display_name;
  std::chrono::sys_seconds time{};  // when it happened, UTC

  bool operator==(const Event&) const = default;
};

// Where handlers hand events on. Post returns at once whatever the receiver does.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Post(Event event) = 0;
};

}  // namespace corvane::notify
