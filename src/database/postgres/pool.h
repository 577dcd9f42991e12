// The bounded pool of sessions to one PostgreSQL database: leases, the replacement of a
// session the server has dropped, and the one retry a read may have after that.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "database/postgres/connection.h"
#include "database/postgres/postgres_url.h"

namespace corvane::database::postgres {

struct PoolOptions {
  // Sessions open at once, leased or idle; PostgreSQL's own limit is 100 for all clients.
  std::size_t max_connections = 8;
  // How long a lease waits for a session to come back when all are out.
  std::chrono::milliseconds acquire_wait{5000};
  ConnectOptions connect;
};

class Pool {
 public:
  // Opens nothing: the first lease opens the first session.
  explicit Pool(PostgresUrl url, PoolOptions options = {});
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  // Exclusive use of one session until the lease goes out of scope. A session that broke
  // while leased is closed instead of going back.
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

  // An idle session the server has closed since its last use is replaced by a new one. When
  // all are leased, waits up to acquire_wait, then fails with kBusy. Safe from any thread.
  Result<Lease> Acquire();

  // `read(Connection&)` returns a Result; when it fails because the session was lost, it
  // runs once more on a new session. Only for statements that change nothing. A read that
  // timed out is not repeated: the server is there but silent, and would be again.
  template <typename F>
  std::invoke_result_t<F&, Connection&> Read(F&& read) {
    {
      auto lease = Acquire();
      if (!lease) return std::unexpected(lease.error());
      auto result = read(**lease);
      if (result || !(*lease)->Broken() || (*lease)->TimedOut()) return result;
    }
    auto lease = Acquire();
    if (!lease) return std::unexpected(lease.error());
    return read(**lease);
  }

  // `write(Connection&)` runs once: a write whose session was lost may or may not have been
  // committed, so it is reported, never repeated behind the caller's back.
  template <typename F>
  std::invoke_result_t<F&, Connection&> Write(F&& write) {
    auto lease = Acquire();
    if (!lease) return std::unexpected(lease.error());
    return write(**lease);
  }

  // Closes the idle sessions and refuses further leases; leased ones close when returned.
  void Close();

  std::size_t OpenCount() const;
  std::size_t IdleCount() const;

 private:
  void release(std::unique_ptr<Connection> connection);

  const PostgresUrl url_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;  // idle, leased, or being opened
  bool closed_ = false;
};

}  // namespace corvane::database::postgres
