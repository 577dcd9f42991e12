// Notifier: the bounded queue between handlers and the receiver, served by one thread that
// delivers events in the order they were posted, each with its retries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/event.h"
#include "notify/formats.h"
#include "notify/retry_policy.h"

namespace corvane::notify {

class Notifier final : public Sink {
 public:
  // One attempt at delivering a rendered message (WebhookClient::Send in the service).
  using Deliver = std::function<Outcome(const Message&)>;

  struct Settings {
    Format format = Format::kJSON;
    std::size_t queue_bound = 1000;  // events waiting, the one being delivered not counted
    RetryPolicy retry;
  };

  Notifier(Settings settings, Deliver deliver);
  // Stops the thread after the attempt in progress; waiting events are dropped silently.
  ~Notifier() override;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void Start();

  // Queues the event, or drops it with a warning line when the queue is full. Never waits
  // for the receiver; the lock is held for a move into a slot reserved at construction.
  void Post(Event event) override;

  // Waits up to `grace` for every queued event to be delivered or given up, then stops
  // taking new ones; returns how many were still queued or in flight.
  std::size_t Drain(std::chrono::milliseconds grace);

 private:
  void Run();
  // Tries until delivered or given up, or until stopping cuts a back-off short.
  void DeliverWithRetries(const Event& event);

  const Settings settings_;
  const Deliver deliver_;

  std::mutex mutex_;
  std::condition_variable wake_;  // the thread: an event arrived, or stop
  std::condition_variable idle_;  // Drain: the queue emptied
  std::vector<Event> ring_;       // queue_bound slots
  std::size_t head_ = 0;          // the oldest waiting event
  std::size_t size_ = 0;
  bool busy_ = false;  // an event is being delivered
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace corvane::notify
