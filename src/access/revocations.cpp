// The snapshot's lookup and the publication that readers follow without a lock.
#include "access/revocations.h"

#include <algorithm>
#include <utility>

namespace corvane::access {
namespace {

// The snapshot this thread read last, kept alive by the copy.
struct ReaderCopy {
  // Compared with the published pointer on each read; Hold keeps it equal to snapshot.get().
  const RevocationSnapshot* raw = nullptr;
  std::shared_ptr<const RevocationSnapshot> snapshot;
};
// One copy per thread, shared by all Revocations objects. Reading from two of them in turn stays
// correct, but each switch takes the mutex again. The copy also keeps a replaced snapshot alive
// until the thread copies a newer one or ends.
thread_local ReaderCopy reader_copy;

}  // namespace

RevocationSnapshot::RevocationSnapshot(std::vector<database::Revocation> rows)
    : rows_(std::move(rows)) {
  std::sort(rows_.begin(), rows_.end(),
            [](const auto& a, const auto& b) { return a.user_id < b.user_id; });
}

bool RevocationSnapshot::Voids(std::int64_t user_id, std::int64_t signed_at) const {
  const auto it =
      std::lower_bound(rows_.begin(), rows_.end(), user_id,
                       [](const auto& row, std::int64_t id) { return row.user_id < id; });
  // Only the first row found for the user is consulted, so the rows should hold one per user. With
  // not_before 100, a cookie signed at 100 is void and one signed at 101 is not.
  return it != rows_.end() && it->user_id == user_id && signed_at <= it->not_before;
}

bool Revocations::VoidsIn(const RevocationSnapshot* current, std::int64_t user_id,
                          std::int64_t signed_at) const {
  ReaderCopy& copy = reader_copy;
  if (copy.raw != current) {
    {
      std::lock_guard lock(owned_mutex_);
      copy.snapshot = owned_;
    }
    copy.raw = copy.snapshot.get();
    // Emptied in between: nothing is revoked now.
    if (copy.raw == nullptr) return false;
  }
  return copy.snapshot->Voids(user_id, signed_at);
}

void Revocations::Publish(std::vector<database::Revocation> rows) {
  std::shared_ptr<const RevocationSnapshot> next;
  if (!rows.empty()) next = std::make_shared<const RevocationSnapshot>(std::move(rows));
  std::lock_guard lock(publisher_mutex_);
  // The owner first: a reader that sees the new raw pointer then finds it, or a newer one.
  std::shared_ptr<const RevocationSnapshot> previous;
  {
    std::lock_guard owned_lock(owned_mutex_);
    previous = std::exchange(owned_, next);
  }
  raw_.store(next.get(), std::memory_order_release);
  if (previous) retired_.push_back(std::move(previous));
}

Status Revocations::Reload(const std::function<Result<std::vector<database::Revocation>>()>& read) {
  std::lock_guard lock(reload_mutex_);
  auto rows = read();
  if (!rows) return std::unexpected(std::move(rows.error()));
  Publish(std::move(*rows));
  return {};
}

std::size_t Revocations::Size() const {
  std::lock_guard lock(owned_mutex_);
  // Counts revocation rows only, so it is 0 for a snapshot that holds just groups.
  return owned_ ? owned_->size() : 0;
}

void Revocations::ReleaseRetired() {
  // Declared outside the locked block so that the snapshots are destroyed after the mutex is
  // released, and a large one does not hold up a publisher.
  std::vector<std::shared_ptr<const RevocationSnapshot>> unheld;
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
