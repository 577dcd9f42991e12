// Admits this process's writers to the database one at a time, in arrival order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvane::database {

// SQLite's busy handler retries with back-off and lets a late writer overtake an early one,
// so under sustained write load some writers starve into the busy timeout while others
// commit. Queueing our own writers fairly leaves the busy timeout to other processes.
class WriteGate {
 public:
  class Turn {
   public:
    Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (gate_ != nullptr) gate_->Leave();
    }

   private:
    friend class WriteGate;
    explicit Turn(WriteGate* gate) : gate_(gate) {}
    WriteGate* gate_;
  };

  // Blocks until every writer that arrived earlier has left.
  Turn Enter() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(lock, [&] { return serving_ == ticket; });
    return Turn(this);
  }

  // Writers holding or waiting for a turn.
  std::uint64_t Queued() {
    std::lock_guard lock(mutex_);
    return next_ticket_ - serving_;
  }

 private:
  void Leave() {
    {
      std::lock_guard lock(mutex_);
      ++serving_;
    }
    turn_changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace corvane::database
