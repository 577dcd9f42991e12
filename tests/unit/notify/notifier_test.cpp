// The sender's queue and thread, with a scripted receiver: delivery in order through retries,
// the newest event dropped when the queue is full, giving up, and what shutdown leaves.
#include "notify/notifier.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"

namespace corvane::notify {
namespace {

using std::chrono::milliseconds;

// Answers with the scripted statuses in turn (then 200), and can hold every attempt at a
// gate until the test opens it.
class Receiver {
 public:
  explicit Receiver(std::vector<unsigned> statuses = {}, bool gated = false)
      : statuses_(std::move(statuses)), open_(!gated) {}

  Notifier::Deliver Deliver() {
    return [this](const Message& message) {
      std::unique_lock lock(mutex_);
      bodies_.push_back(message.body);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      const unsigned status = next_ < statuses_.size() ? statuses_[next_++] : 200;
      return Outcome{Outcome::Kind::kAnswered, status, {}};
    };
  }
  void WaitForAttempts(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return bodies_.size() >= count; });
  }
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Bodies() {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<unsigned> statuses_;
  std::size_t next_ = 0;
  bool open_;
  std::vector<std::string> bodies_;
};

class CapturedLog {
 public:
  CapturedLog() {
    log::SetSink([this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLog() { log::SetSink({}); }
  bool Has(std::string_view text) {
    const std::lock_guard lock(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

Event MakeEvent(EventKind kind, std::int64_t id) {
  // Appends, not `"u" + ...`: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter.
  std::string email = "u";
  email += std::to_string(id);
  email += "@example.test";
  return Event{kind, id, std::move(email), "User", {}};
}

// Bodies in the ntfy format: short and naming the user, so the order is easy to read.
std::string Body(EventKind kind, std::int64_t id) {
  return Render(MakeEvent(kind, id), Format::kNtfy).body;
}

Notifier::Settings Fast(std::size_t bound, int retries = 3) {
  return {Format::kNtfy, bound, RetryPolicy{retries, milliseconds(1), milliseconds(4)}};
}

// Long enough never to be reached while the thread works; a hang fails instead of blocking.
constexpr milliseconds kPatience{60000};

TEST(Notifier, DeliversInOrderThroughRetries) {
  Receiver receiver({500, 503}, /*gated=*/true);
  Notifier notifier(Fast(10), receiver.Deliver());
  notifier.Start();
  notifier.Post(MakeEvent(EventKind::kSignupPending, 1));
  receiver.WaitForAttempts(1);
  // These wait while the first one is retried.
  notifier.Post(MakeEvent(EventKind::kApproved, 2));
  notifier.Post(MakeEvent(EventKind::kDeleted, 3));
  receiver.Open();
  EXPECT_EQ(notifier.Drain(kPatience), 0u);
  const std::string first = Body(EventKind::kSignupPending, 1);
  EXPECT_EQ(receiver.Bodies(),
            (std::vector<std::string>{first, first, first, Body(EventKind::kApproved, 2),
                                      Body(EventKind::kDeleted, 3)}));
}

TEST(Notifier, FullQueueDropsTheNewestWithALine) {
  CapturedLog log;
  Receiver receiver({}, /*gated=*/true);
  Notifier notifier(Fast(2), receiver.Deliver());
  notifier.Start();
  notifier.Post(MakeEvent(EventKind::kSignupPending, 1));
  receiver.WaitForAttempts(1);  // in flight: no longer waiting in the queue
  notifier.Post(MakeEvent(EventKind::kSignupPending, 2));
  notifier.Post(MakeEvent(EventKind::kSignupPending, 3));
  notifier.Post(MakeEvent(EventKind::kApproved, 4));
  EXPECT_TRUE(log.Has(
      R"("level":"warning","msg":"Notification dropped, queue full with 2 waiting: approved for user 4")"));
  receiver.Open();
  EXPECT_EQ(notifier.Drain(kPatience), 0u);
  EXPECT_EQ(receiver.Bodies(), (std::vector<std::string>{Body(EventKind::kSignupPending, 1),
                                                         Body(EventKind::kSignupPending, 2),
                                                         Body(EventKind::kSignupPending, 3)}));
}

TEST(Notifier, GivesUpWithALineNamingTheOutcome) {
  struct Case {
    const char* name;
    std::vector<unsigned> statuses;
    std::size_t want_attempts;
    const char* want_line;
  };
  const Case cases[] = {
      {"retried to the end",
       {503, 503, 503},
       3,
       "Notification not delivered after 3 attempts: deleted for user 7: answered 503"},
      {"not worth a retry",
       {404},
       1,
       "Notification not delivered after 1 attempt: deleted for user 7: answered 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Receiver receiver(c.statuses);
    Notifier notifier(Fast(10, /*retries=*/2), receiver.Deliver());
    notifier.Start();
    notifier.Post(MakeEvent(EventKind::kDeleted, 7));
    EXPECT_EQ(notifier.Drain(kPatience), 0u);
    EXPECT_EQ(receiver.Bodies().size(), c.want_attempts);
    EXPECT_TRUE(log.Has(c.want_line));
  }
}

TEST(Notifier, DrainCountsWhatIsLeftAndRefusesMore) {
  CapturedLog log;
  Receiver receiver({}, /*gated=*/true);
  Notifier notifier(Fast(10), receiver.Deliver());
  notifier.Start();
  notifier.Post(MakeEvent(EventKind::kSignupPending, 1));
  receiver.WaitForAttempts(1);
  notifier.Post(MakeEvent(EventKind::kSignupPending, 2));
  notifier.Post(MakeEvent(EventKind::kSignupPending, 3));
  EXPECT_EQ(notifier.Drain(milliseconds(1)), 3u);
  notifier.Post(MakeEvent(EventKind::kApproved, 4));
  EXPECT_TRUE(log.Has("Notification dropped, shutting down: approved for user 4"));
  receiver.Open();  // lets the destructor join the thread
}

}  // namespace
}  // namespace corvane::notify
