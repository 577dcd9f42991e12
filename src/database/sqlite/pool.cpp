// Leasing and returning connections under one mutex; opening and closing happen outside
// it, so a slow file system never stalls the other leases.
#include "database/sqlite/pool.h"

#include <utility>

namespace corvane::database::sqlite {

Pool::Pool(std::string path, std::size_t max_idle) : path_(std::move(path)), max_idle_(max_idle) {}

Pool::~Pool() { (void)Close(); }

Pool::Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection)
    : pool_(pool), connection_(std::move(connection)) {}

Pool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}

Pool::Lease::~Lease() {
  if (pool_ != nullptr && connection_) pool_->release(std::move(connection_));
}

Result<Pool::Lease> Pool::Acquire() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Fail("database is closed");
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(connection));
    }
  }
  auto opened = Connection::Open(path_);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return Lease(this, std::move(*opened));
}

void Pool::release(std::unique_ptr<Connection> connection) {
  // A connection left inside a transaction would keep its locks; it is not handed on.
  if (connection->InAutocommit()) {
    std::lock_guard lock(mutex_);
    if (!closed_ && idle_.size() < max_idle_) {
      idle_.push_back(std::move(connection));
      return;
    }
  }
  (void)connection->Close();
}

Status Pool::Close() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    closing.swap(idle_);
  }
  Status status;
  for (auto& connection : closing) {
    auto closed = connection->Close();
    if (!closed && status) status = std::move(closed);
  }
  return status;
}

std::size_t Pool::IdleCount() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace corvane::database::sqlite
