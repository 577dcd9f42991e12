// The retry decision and the texts that log lines give for an attempt's outcome.
#include "notify/retry_policy.h"

#include <algorithm>

namespace corvane::notify {
namespace {

bool Retryable(const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::kAnswered:
      return outcome.status == 408 || outcome.status == 429 ||
             (outcome.status >= 500 && outcome.status <= 599);
    case Outcome::Kind::kTimedOut:
    case Outcome::Kind::kUnreachable: return true;
    case Outcome::Kind::kRefusedPeer: return false;
  }
  return false;
}

}  // namespace

std::string Outcome::Describe() const {
  switch (kind) {
    case Kind::kAnswered: return "answered " + std::to_string(status);
    // The detail continues the phrase, "after 5s" giving "timed out after 5s"; an empty one leaves
    // no trailing space.
    case Kind::kTimedOut: return "timed out" + (detail.empty() ? "" : " " + detail);
    case Kind::kUnreachable:
    case Kind::kRefusedPeer: return detail;
  }
  return detail;
}

Step NextStep(const RetryPolicy& policy, const Outcome& outcome, int attempt) {
  if (outcome.kind == Outcome::Kind::kAnswered && outcome.status >= 200 && outcome.status <= 299) {
    return {Step::Verdict::kDelivered, {}};
  }
  // With 3 retries, failed attempts 1 to 3 may each be followed by another, and the 4th gives up.
  if (!Retryable(outcome) || attempt > policy.retries) return {Step::Verdict::kGiveUp, {}};
  std::chrono::milliseconds delay = policy.first_delay;
  // Doubling stops once the cap is reached, so a high attempt count does not keep growing the
  // delay. With the defaults, attempt 6 doubles 1000ms five times to 32000ms, which the minimum
  // cuts to 30000ms.
  for (int n = 1; n < attempt && delay < policy.max_delay; ++n) delay *= 2;
  return {Step::Verdict::kRetry, std::min(delay, policy.max_delay)};
}

}  // namespace corvane::notify
