// The refresher's cycle. Refresh only ever runs on one thread at a time: at start-up before
// Start, then on the refresher's own thread.
#include "access/snapshot_refresher.h"

#include <utility>

#include "log/log.h"
#include "sessions/signed_value.h"

namespace corvane::access {

SnapshotSource StoreSource(const database::DB& db) {
  // Each closure holds `db` by reference, so it must outlive the source and the refresher that
  // takes it. They fill the struct by position: version, read, prune, read_groups.
  return SnapshotSource{
      [&db] { return db.DataVersion(); },
      [&db] { return db.ListRevocations(); },
      [&db] { return db.PruneRevocations(sessions::SignedValueCodec::kMaxAgeSeconds); },
      [&db] { return db.ListGroupMemberships(); },
  };
}

SnapshotRefresher::SnapshotRefresher(AccessSnapshot& snapshot, SnapshotSource source,
                                     std::chrono::milliseconds interval)
    : snapshot_(snapshot), source_(std::move(source)), interval_(interval) {}

SnapshotRefresher::~SnapshotRefresher() { Stop(); }

Status SnapshotRefresher::Refresh() {
  auto version = source_.version();
  if (!version) return std::unexpected(std::move(version.error()));
  // An empty optional equals no number, so the first cycle reads whatever the version is; after
  // that, 7 against 7 ends the cycle here.
  if (seen_version_ == *version) return {};
  // The version was asked for before these reads, so a change landing in between costs at worst
  // one more read next cycle. Asked for afterwards, it could be recorded as seen without having
  // been read.
  if (auto reloaded = snapshot_.Reload(source_.read, source_.read_groups); !reloaded)
    return reloaded;
  // Recorded only once published, so a failed read is retried even if nothing moves again.
  seen_version_ = *version;
  return {};
}

void SnapshotRefresher::Start() {
  thread_ = std::jthread([this](const std::stop_token& stop) { Run(stop); });
}

void SnapshotRefresher::Stop() {
  // Not joinable before Start or after an earlier Stop, so the destructor may follow an explicit
  // Stop.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void SnapshotRefresher::Run(const std::stop_token& stop) {
  const auto& log = log::Structured();
  bool failing = false;
  // Backdated by a whole interval, so the first pass prunes at once.
  auto last_prune = std::chrono::steady_clock::now() - kPruneInterval;
  while (!stop.stop_requested()) {
    if (source_.prune && std::chrono::steady_clock::now() - last_prune >= kPruneInterval) {
      // Set before the outcome is known: a failed prune also waits the full interval.
      last_prune = std::chrono::steady_clock::now();
      if (auto pruned = source_.prune(); !pruned) {
        log.Error("Failed to prune session revocations: " + pruned.error().text());
      }
    }
    if (auto refreshed = Refresh(); !refreshed) {
      if (!failing) {
        log.Error("Failed to refresh session revocations, keeping the last ones: " +
                  refreshed.error().text());
      }
      failing = true;
    } else if (failing) {
      log.Info("Session revocations refreshed again");
      failing = false;
    }
    snapshot_.ReleaseRetired();
    std::unique_lock lock(wake_mutex_);
    // The predicate is never true, so only the interval or a stop request ends the wait; Stop need
    // not sit out the interval.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
  }
}

}  // namespace corvane::access
