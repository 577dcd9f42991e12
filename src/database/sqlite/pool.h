// The pool of connections to one database file: each lease has a connection to itself,
// another is opened when none is idle, and a few idle ones are kept for the next lease.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/sqlite/connection.h"

namespace corvane::database::sqlite {

// Enough for the handlers' blocking threads in steady state; a burst beyond it opens
// connections that are closed again when returned.
inline constexpr std::size_t kMaxIdleConnections = 4;

class Pool {
 public:
  // Opens nothing: the first lease opens the first connection.
  explicit Pool(std::string path, std::size_t max_idle = kMaxIdleConnections);
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Exclusive use of one connection until the lease goes out of scope.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    friend class Pool;
    Lease(Pool* pool, std::unique_ptr<Connection> connection);

    Pool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // Safe from any number of threads at once.
  Result<Lease> Acquire();

  // Closes the idle connections and refuses further leases; connections still leased
  // are closed when they come back. Reports the first failed close.
  Status Close();

  std::size_t IdleCount() const;

 private:
  void release(std::unique_ptr<Connection> connection);

  const std::string path_;
  const std::size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  bool closed_ = false;
};

}  // namespace corvane::database::sqlite
