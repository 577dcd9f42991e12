// What one delivery attempt came to, and what follows from it: done, try again after a
// back-off, or give up. Pure, so the policy is tested without a receiver or a clock.
#pragma once

#include <chrono>
#include <string>

namespace corvane::notify {

struct Outcome {
  enum class Kind {
    kAnswered,     // the receiver sent a status line
    kTimedOut,     // connect and exchange did not finish within the attempt's time
    kUnreachable,  // resolving, connecting, sending or reading failed
    kRefusedPeer,  // TLS: the receiver's certificate is not trusted or not for its host
  };
  Kind kind = Kind::kAnswered;
  unsigned status = 0;  // kAnswered only
  std::string detail;   // the failure's text, for the log; never the URL

  // "answered 503", "timed out after 5s", "connect: connection refused", ...
  std::string Describe() const;
};

struct RetryPolicy {
  int retries = 3;  // attempts after the first
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds max_delay{30000};
};

struct Step {
  enum class Verdict { kDelivered, kRetry, kGiveUp };
  Verdict verdict = Verdict::kGiveUp;
  std::chrono::milliseconds delay{0};  // kRetry only
};

// `attempt` counts the attempts made so far, this one included (1 after the first). A 2xx is
// delivered. 408, 429, any 5xx, a timeout and a failed connection are retried, the n-th retry
// after first_delay * 2^(n-1), capped at max_delay, while retries remain. Everything else
// (other statuses, redirects included, since none is followed; an untrusted certificate)
// would fail the same way again and is given up at once.
Step NextStep(const RetryPolicy& policy, const Outcome& outcome, int attempt);

}  // namespace corvane::notify
