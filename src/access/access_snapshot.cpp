// The snapshot's lookup and the publication that readers follow without a lock.
#include "access/access_snapshot.h"

#include <algorithm>
#include <utility>

namespace corvane::access {
namespace {

// The snapshot this thread read last, kept alive by the copy.
struct ReaderCopy {
  // Equals snapshot.get(), so the comparison in Hold needs neither the lock nor a look inside the
  // snapshot.
  const AccessReading* raw = nullptr;
  std::shared_ptr<const AccessReading> snapshot;
};
// One copy per thread, not per AccessSnapshot object.
thread_local ReaderCopy reader_copy;

}  // namespace

bool UserGroups::Contains(std::string_view name) const {
  // Relies on the names being sorted, as the AccessReading constructor leaves them.
  return std::binary_search(names.begin(), names.end(), name);
}

AccessReading::AccessReading(std::vector<database::Revocation> rows,
                             std::vector<database::GroupMembership> memberships)
    : rows_(std::move(rows)) {
  std::sort(rows_.begin(), rows_.end(),
            [](const auto& a, const auto& b) { return a.user_id < b.user_id; });
  // Sorting by user and then group puts a user's rows side by side and repeats next to each other,
  // so one pass builds the groups. Rows (7, ops), (3, dev), (7, dev), (7, ops) become user 3 with
  // "dev" and user 7 with "dev,ops".
  std::sort(memberships.begin(), memberships.end(), [](const auto& a, const auto& b) {
    return a.user_id != b.user_id ? a.user_id < b.user_id : a.group < b.group;
  });
  for (auto& membership : memberships) {
    if (groups_.empty() || groups_.back().user_id != membership.user_id) {
      groups_.push_back(UserGroups{membership.user_id, {}, {}});
    }
    UserGroups& user = groups_.back();
    if (!user.names.empty() && user.names.back() == membership.group) continue;
    if (!user.joined.empty()) user.joined += ',';
    // Must copy the name before the next line moves it away.
    user.joined += membership.group;
    user.names.push_back(std::move(membership.group));
  }
}

// The binary search needs the order the constructor made. The pointer leads into groups_ and is
// good only while this reading lives.
const UserGroups* AccessReading::GroupsOf(std::int64_t user_id) const {
  const auto it =
      std::lower_bound(groups_.begin(), groups_.end(), user_id,
                       [](const auto& user, std::int64_t id) { return user.user_id < id; });
  return it != groups_.end() && it->user_id == user_id ? &*it : nullptr;
}

bool AccessReading::Voids(std::int64_t user_id, std::int64_t signed_at) const {
  const auto it =
      std::lower_bound(rows_.begin(), rows_.end(), user_id,
                       [](const auto& row, std::int64_t id) { return row.user_id < id; });
  // With not_before 1000, a cookie signed at 1000 is void and one signed at 1001 is not.
  return it != rows_.end() && it->user_id == user_id && signed_at <= it->not_before;
}

const AccessReading* AccessSnapshot::Hold(const AccessReading* current) const {
  ReaderCopy& copy = reader_copy;
  // `current` is only compared, never followed: unless this thread's copy holds it, that snapshot
  // may already be freed.
  if (copy.raw != current) {
    {
      std::lock_guard lock(owned_mutex_);
      copy.snapshot = owned_;
    }
    // Taken from the copy and not from `current`, since owned_ may have been replaced again after
    // the caller's load.
    copy.raw = copy.snapshot.get();
  }
  return copy.raw;
}

bool AccessSnapshot::VoidsIn(const AccessReading* current, std::int64_t user_id,
                             std::int64_t signed_at) const {
  const AccessReading* held = Hold(current);
  // Emptied in between: nothing is revoked now.
  return held != nullptr && held->Voids(user_id, signed_at);
}

void AccessSnapshot::Publish(std::vector<database::Revocation> rows,
                             std::vector<database::GroupMembership> memberships) {
  std::shared_ptr<const AccessReading> next;
  if (!rows.empty() || !memberships.empty()) {
    next = std::make_shared<const AccessReading>(std::move(rows), std::move(memberships));
  }
  // Held across both stores, so that two publishers cannot leave owned_ and raw_ naming different
  // snapshots.
  std::lock_guard lock(publisher_mutex_);
  // The owner first: a reader that sees the new raw pointer then finds it, or a newer one.
  std::shared_ptr<const AccessReading> previous;
  {
    std::lock_guard owned_lock(owned_mutex_);
    previous = std::exchange(owned_, next);
  }
  // The release pairs with the acquire loads in Voids and GroupsOf. When both lists came in empty
  // this stores null, and readers stop at that load.
  raw_.store(next.get(), std::memory_order_release);
  if (previous) retired_.push_back(std::move(previous));
}

Status AccessSnapshot::Reload(const ReadRevocations& read, const ReadMemberships& read_groups) {
  std::lock_guard lock(reload_mutex_);
  auto rows = read();
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<database::GroupMembership> memberships;
  if (read_groups) {
    auto read_memberships = read_groups();
    if (!read_memberships) return std::unexpected(std::move(read_memberships.error()));
    memberships = std::move(*read_memberships);
  }
  // Reached only when every requested read succeeded, so revocations and groups are replaced
  // together or not at all.
  Publish(std::move(*rows), std::move(memberships));
  return {};
}

std::size_t AccessSnapshot::Size() const {
  std::lock_guard lock(owned_mutex_);
  // Counts revocation rows; a snapshot with memberships alone gives 0.
  return owned_ ? owned_->size() : 0;
}

void AccessSnapshot::ReleaseRetired() {
  // Declared outside the locked block, so the snapshots are destroyed after the mutex is released
  // and publishers do not wait for it.
  std::vector<std::shared_ptr<const AccessReading>> unheld;
  {
    std::lock_guard lock(publisher_mutex_);
    // A retired snapshot gains no new holders, so a count of one stays one.
    auto held = std::partition(retired_.begin(), retired_.end(),
                               [](const auto& snapshot) { return snapshot.use_count() > 1; });
    std::move(held, retired_.end(), std::back_inserter(unheld));
    retired_.erase(held, retired_.end());
  }
}

}  // namespace corvane::access
