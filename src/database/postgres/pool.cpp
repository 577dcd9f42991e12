// Leases from a bounded set of sessions; a dropped session is noticed when it is next lent
// or when a statement on it fails, and its place goes to a new one.
#include "database/postgres/pool.h"

namespace corvane::database::postgres {

// Lends each session to one lease at a time and gets it back from the lease's destructor, so the
// pool must outlive its leases. One mutex guards the idle list, the closed flag and the count of
// places; connecting, probing and disconnecting run outside it. A lease that finds neither an idle
// session nor a free place sleeps on the condition variable until one is returned.
Pool::Pool(PostgresUrl url, PoolOptions options) : url_(std::move(url)), options_(options) {}

Pool::~Pool() { Close(); }

Pool::Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection)
    : pool_(pool), connection_(std::move(connection)) {}

Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), connection_(std::move(other.connection_)) {}

Pool::Lease::~Lease() {
  if (connection_) pool_->release(std::move(connection_));
}

Result<Pool::Lease> Pool::Acquire() {
  std::unique_lock lock(mutex_);
  const auto give_up = std::chrono::steady_clock::now() + options_.acquire_wait;
  for (;;) {
    if (closed_) return Fail("the database pool is closed");
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      if (!connection->Lost()) return Lease(this, std::move(connection));
      // The place is given up only after the dead session is closed; the loop then tries another
      // idle session or opens one.
      connection.reset();
      lock.lock();
      --open_;
      continue;
    }
    if (open_ < options_.max_connections) {
      // Counted before the lock is dropped, so concurrent leases cannot together pass the limit.
      ++open_;
      lock.unlock();
      auto opened = Connection::Open(url_, options_.connect);
      if (opened) return Lease(this, std::move(*opened));
      lock.lock();
      --open_;
      returned_.notify_one();
      return std::unexpected(opened.error());
    }
    // A session or place that came free just as the wait ran out is still taken by another round.
    if (returned_.wait_until(lock, give_up) == std::cv_status::timeout && idle_.empty() &&
        open_ >= options_.max_connections) {
      return Fail(
          "all " + std::to_string(options_.max_connections) + " database connections stayed in use",
          ErrorKind::kBusy);
    }
  }
}

void Pool::release(std::unique_ptr<Connection> connection) {
  std::unique_lock lock(mutex_);
  if (closed_ || connection->Broken()) {
    --open_;
    lock.unlock();
    connection.reset();
  } else {
    idle_.push_back(std::move(connection));
    lock.unlock();
  }
  returned_.notify_one();
}

void Pool::Close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ -= idle_.size();
    idle.swap(idle_);
  }
  returned_.notify_all();
}

std::size_t Pool::OpenCount() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::IdleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace corvane::database::postgres
