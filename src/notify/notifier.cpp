// The queue is a ring of slots allocated up front, so Post moves an event in under the lock
// and never allocates there; the thread takes the oldest out and delivers it outside the lock.
#include "notify/notifier.h"

#include <utility>

#include "log/log.h"

namespace corvane::notify {
namespace {

std::string Naming(EventKind kind, std::int64_t user_id) {
  return std::string(EventName(kind)) + " for user " + std::to_string(user_id);
}

}  // namespace

Notifier::Notifier(Settings settings, Deliver deliver)
    : settings_(settings), deliver_(std::move(deliver)), ring_(settings_.queue_bound) {}

// The flag is set under the lock so that the thread cannot miss it between testing its condition
// and going to sleep. The join comes after the lock is released, since the thread needs the mutex
// to finish. Without a Start there is nothing to join.
Notifier::~Notifier() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Notifier::Start() {
  // Call once only: assigning over a thread that is still joinable ends the process.
  thread_ = std::thread([this] { Run(); });
}

void Notifier::Post(Event event) {
  const EventKind kind = event.kind;
  const std::int64_t user_id = event.user_id;
  bool queued = false;
  bool stopping = false;
  std::size_t waiting = 0;
  {
    const std::lock_guard lock(mutex_);
    stopping = stop_;
    waiting = size_;
    if (!stop_ && size_ < ring_.size()) {
      // The first free slot lies size_ places after the oldest, wrapping round: with 4 slots,
      // head_ 3 and size_ 2, it is slot 1.
      ring_[(head_ + size_) % ring_.size()] = std::move(event);
      ++size_;
      queued = true;
    }
  }
  if (queued) {
    wake_.notify_one();
    return;
  }
  log::Structured().Log(log::Level::kWarning,
                        "Notification dropped, " +
                            (stopping ? std::string("shutting down")
                                      : "queue full with " + std::to_string(waiting) + " waiting") +
                            ": " + Naming(kind, user_id));
}

std::size_t Notifier::Drain(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, as the last event leaves the ring before it is delivered; busy_
  // covers that stretch.
  idle_.wait_for(lock, grace, [this] { return size_ == 0 && !busy_; });
  const std::size_t left = size_ + (busy_ ? 1 : 0);
  // Set even when the grace ran out, and under the same lock as the count, so no event can slip in
  // between. The thread is joined by the destructor, not here.
  stop_ = true;
  wake_.notify_all();
  return left;
}

void Notifier::Run() {
  for (;;) {
    Event event;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || size_ > 0; });
      // Stopping wins over waiting events, which stay in the ring undelivered.
      if (stop_) return;
      event = std::move(ring_[head_]);
      head_ = (head_ + 1) % ring_.size();
      --size_;
      // Raised under the same lock that lowers size_, so Drain never sees the queue idle while an
      // event is in hand.
      busy_ = true;
    }
    DeliverWithRetries(event);
    {
      const std::lock_guard lock(mutex_);
      busy_ = false;
      if (size_ == 0) idle_.notify_all();
    }
  }
}

void Notifier::DeliverWithRetries(const Event& event) {
  const Message message = Render(event, settings_.format);
  for (int attempt = 1;; ++attempt) {
    const Outcome outcome = deliver_(message);
    const Step step = NextStep(settings_.retry, outcome, attempt);
    if (step.verdict == Step::Verdict::kDelivered) return;
    if (step.verdict == Step::Verdict::kGiveUp) {
      log::Structured().Log(log::Level::kWarning,
                            "Notification not delivered after " + std::to_string(attempt) +
                                (attempt == 1 ? " attempt: " : " attempts: ") +
                                Naming(event.kind, event.user_id) + ": " + outcome.Describe());
      return;
    }
    log::Structured().Debug("Notification attempt " + std::to_string(attempt) + " failed (" +
                            outcome.Describe() + "), retrying in " +
                            std::to_string(step.delay.count()) +
                            "ms: " + Naming(event.kind, event.user_id));
    std::unique_lock lock(mutex_);
    // A Post also signals wake_, but the condition looks at stop_ alone, so new events do not
    // shorten the back-off.
    if (wake_.wait_for(lock, step.delay, [this] { return stop_; })) return;
  }
}

}  // namespace corvane::notify
