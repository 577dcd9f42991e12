// Keeps a process's revocation snapshot current: a background thread asks the store whether
// anything changed and, when it did, reads the revocations and group memberships again and
// publishes them whole.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "access/access_snapshot.h"
#include "common/error.h"
#include "database/db.h"
#include "database/revocation.h"

namespace corvane::access {

// What the refresher reads, as the store offers it (StoreSource) or a test fakes it.
struct SnapshotSource {
  // Differs from the last answer when something may have changed.
  std::function<Result<std::int64_t>()> version;
  std::function<Result<std::vector<database::Revocation>>()> read;
  // Drops the rows that can no longer void anything; may be empty.
  std::function<Status()> prune;
  // Read in the same cycle as the revocations; may be empty (no groups).
  std::function<Result<std::vector<database::GroupMembership>>()> read_groups;
};

// The store's revocations; rows of deleted users go once older than the longest time any
// sign-in cookie is accepted for, by the store's clock: a replica whose own clock runs ahead
// would otherwise drop rows that still void live cookies.
SnapshotSource StoreSource(const database::DB& db);

// Within a second of a revocation anywhere, this process refuses the cookie; the store is
// asked four times a second and read only when it has changed.
inline constexpr std::chrono::milliseconds kRefreshInterval{250};
inline constexpr std::chrono::hours kPruneInterval{1};

class SnapshotRefresher {
 public:
  SnapshotRefresher(AccessSnapshot& snapshot, SnapshotSource source,
                    std::chrono::milliseconds interval = kRefreshInterval);
  SnapshotRefresher(const SnapshotRefresher&) = delete;
  SnapshotRefresher& operator=(const SnapshotRefresher&) = delete;
  // Stops and joins the thread.
  ~SnapshotRefresher();

  // One cycle on the caller's thread: asks for the version and, when it moved (or nothing
  // has been read yet), reads and publishes. A failure publishes nothing: the last snapshot
  // stays, and the next cycle tries again.
  Status Refresh();

  // Runs Refresh every interval on a thread of its own (and the prune every hour), logging a
  // failure once per streak and the recovery after it.
  void Start();
  void Stop();

 private:
  void Run(const std::stop_token& stop);

  AccessSnapshot& snapshot_;
  SnapshotSource source_;
  const std::chrono::milliseconds interval_;
  std::optional<std::int64_t> seen_version_;
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

}  // namespace corvane::access
