// What /auth knows of a user beyond the cookie, as it and the signed-in checks see it: an
// immutable snapshot of the revoked sessions (user id → not_before) and of each user's
// groups, replaced whole by the refresher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "database/group_membership.h"
#include "database/revocation.h"

namespace corvane::access {

// One user's groups: names sorted, and the same joined by commas as the gate sends them.
struct UserGroups {
  std::int64_t user_id = 0;
  std::vector<std::string> names;
  std::string joined;

  bool Contains(std::string_view name) const;
};

// The group names of a user GroupsOf found; none for a user without groups (null).
inline std::span<const std::string> GroupNames(const UserGroups* groups) {
  return groups == nullptr ? std::span<const std::string>() : std::span(groups->names);
}

// One reading of the store's revocations and group memberships, both sorted by user id.
class AccessReading {
 public:
  explicit AccessReading(std::vector<database::Revocation> rows,
                         std::vector<database::GroupMembership> memberships = {});

  // Whole seconds on both sides: a cookie signed in the very second of the revocation is
  // void, since it may have been signed just before it.
  bool Voids(std::int64_t user_id, std::int64_t signed_at) const;
  // Null for a user in no group.
  const UserGroups* GroupsOf(std::int64_t user_id) const;
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<database::Revocation> rows_;
  std::vector<UserGroups> groups_;
};

// The current snapshot. Any number of threads read it while one refresher replaces it.
//
// A read takes no lock and allocates nothing. The snapshot is published twice: as a
// shared_ptr, which owns it, and as a raw pointer for the readers' fast path. Each thread
// keeps its own shared_ptr to the snapshot it last read; while that copy holds the snapshot
// alive its address cannot be reused, so a raw pointer equal to it names the current
// snapshot. Only after a swap does a thread take a new copy, once, under a mutex held for
// one reference count increment. (libstdc++ 12's std::atomic<std::shared_ptr> is not lock
// free either: it spins on a bit of the control block pointer on every load.) No
// revocations and no groups at all is a null raw pointer: one atomic load.
class AccessSnapshot {
 public:
  AccessSnapshot() = default;
  AccessSnapshot(const AccessSnapshot&) = delete;
  AccessSnapshot& operator=(const AccessSnapshot&) = delete;

  // Whether the session of `user_id` signed at `signed_at` (Unix seconds) is revoked.
  bool Voids(std::int64_t user_id, std::int64_t signed_at) const {
    const AccessReading* current = raw_.load(std::memory_order_acquire);
    if (current == nullptr) return false;
    return VoidsIn(current, user_id, signed_at);
  }

  // The groups of `user_id`, null when none. The pointer stays valid until this thread's
  // next read of the snapshot (this call or Voids), so use it before reading again.
  const UserGroups* GroupsOf(std::int64_t user_id) const {
    const AccessReading* current = raw_.load(std::memory_order_acquire);
    if (current == nullptr) return nullptr;
    const AccessReading* held = Hold(current);
    return held == nullptr ? nullptr : held->GroupsOf(user_id);
  }

  using ReadRevocations = std::function<Result<std::vector<database::Revocation>>()>;
  using ReadMemberships = std::function<Result<std::vector<database::GroupMembership>>()>;

  // Replaces the snapshot whole.
  void Publish(std::vector<database::Revocation> rows,
               std::vector<database::GroupMembership> memberships = {});
  // Reads the rows (and the memberships, when `read_groups` is given; else none) and
  // publishes them, one reload at a time: a reload that read later also publishes later, so
  // a writer that reloads after its own commit is never undone by an older read. On failure
  // the snapshot stays as it was.
  Status Reload(const ReadRevocations& read, const ReadMemberships& read_groups = {});
  // How many users the current snapshot names.
  std::size_t Size() const;
  // Frees the snapshots no reader holds any more. The refresher calls it between reads, so
  // a request thread never frees a snapshot itself.
  void ReleaseRetired();

 private:
  // The snapshot `current` names, held by this thread's copy; null when emptied meanwhile.
  const AccessReading* Hold(const AccessReading* current) const;
  bool VoidsIn(const AccessReading* current, std::int64_t user_id, std::int64_t signed_at) const;

  std::atomic<const AccessReading*> raw_{nullptr};
  mutable std::mutex owned_mutex_;  // held only to copy or replace owned_
  std::shared_ptr<const AccessReading> owned_;
  std::mutex reload_mutex_;
  std::mutex publisher_mutex_;
  // Replaced snapshots that some thread's copy may still hold.
  std::vector<std::shared_ptr<const AccessReading>> retired_;
};

}  // namespace corvane::access
