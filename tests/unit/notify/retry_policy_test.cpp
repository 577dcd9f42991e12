// The retry decision: which outcomes are worth another attempt, the doubling back-off and its
// cap, and the end of the retries.
#include "notify/retry_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::notify {
namespace {

using std::chrono::milliseconds;
using Verdict = Step::Verdict;

// Status is all that matters for an answer, so the detail text stays empty.
Outcome Answered(unsigned status) { return {Outcome::Kind::kAnswered, status, {}}; }

TEST(RetryPolicy, WhatEachOutcomeLeadsTo) {
  struct Case {
    const char* name;
    Outcome outcome;
    Verdict want;
  };
  // The edges matter most: 200 to 299 is delivered, 500 to 599 is retried, and 600 is not. Among
  // the 4xx cases only 408 and 429 are retried, and a refused certificate is given up although a
  // timeout or a failed connection is not.
  const Case cases[] = {
      {"200", Answered(200), Verdict::kDelivered},
      {"204", Answered(204), Verdict::kDelivered},
      {"299", Answered(299), Verdict::kDelivered},
      {"redirect, not followed", Answered(302), Verdict::kGiveUp},
      {"bad request", Answered(400), Verdict::kGiveUp},
      {"unauthorised", Answered(401), Verdict::kGiveUp},
      {"not found", Answered(404), Verdict::kGiveUp},
      {"request timeout", Answered(408), Verdict::kRetry},
      {"too many requests", Answered(429), Verdict::kRetry},
      {"server error", Answered(500), Verdict::kRetry},
      {"bad gateway", Answered(502), Verdict::kRetry},
      {"599", Answered(599), Verdict::kRetry},
      {"600 is no server error", Answered(600), Verdict::kGiveUp},
      {"informational", Answered(100), Verdict::kGiveUp},
      {"timeout", {Outcome::Kind::kTimedOut, 0, "after 5s"}, Verdict::kRetry},
      {"refused", {Outcome::Kind::kUnreachable, 0, "connect: connection refused"}, Verdict::kRetry},
      {"untrusted certificate",
       {Outcome::Kind::kRefusedPeer, 0, "certificate refused"},
       Verdict::kGiveUp},
  };
  const RetryPolicy policy;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Attempt 1 still has retries left under the default policy, so the verdict here depends on
    // the outcome alone.
    EXPECT_EQ(NextStep(policy, c.outcome, 1).verdict, c.want);
  }
}

TEST(RetryPolicy, BackOffDoublesUpToTheCapAndStopsAfterTheRetries) {
  struct Case {
    const char* name;
    RetryPolicy policy;
    std::vector<milliseconds> want;  // the delay after each failed attempt, then give up
  };
  // In the capped case the delays double from 1000 to 2000, and the next step of 4000 is cut to
  // 3000 and stays there. The number of delays equals the number of retries, so zero retries
  // expects an empty list.
  const Case cases[] = {
      {"defaults", RetryPolicy{}, {milliseconds(1000), milliseconds(2000), milliseconds(4000)}},
      {"capped",
       RetryPolicy{5, milliseconds(1000), milliseconds(3000)},
       {milliseconds(1000), milliseconds(2000), milliseconds(3000), milliseconds(3000),
        milliseconds(3000)}},
      {"no retries", RetryPolicy{0, milliseconds(1000), milliseconds(3000)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<milliseconds> delays;
    // Attempts count from 1. The limit of 100 only keeps a policy that never gives up from looping
    // for ever; the list would then be too long and fail below.
    for (int attempt = 1; attempt < 100; ++attempt) {
      const Step step = NextStep(c.policy, Answered(503), attempt);
      if (step.verdict != Verdict::kRetry) {
        EXPECT_EQ(step.verdict, Verdict::kGiveUp);
        break;
      }
      delays.push_back(step.delay);
    }
    EXPECT_EQ(delays, c.want);
  }
}

// A late success still counts, whatever the attempt.
TEST(RetryPolicy, SuccessOnTheLastAttempt) {
  // Attempt 4 comes after the three default retries, where a 503 would be given up.
  EXPECT_EQ(NextStep(RetryPolicy{}, Answered(200), 4).verdict, Verdict::kDelivered);
}

TEST(RetryPolicy, Describe) {
  EXPECT_EQ(Answered(503).Describe(), "answered 503");
  // The parentheses around the braced value keep the macro from splitting it at its commas. A
  // timeout gets words put before its detail, while an unreachable peer is described by the detail
  // alone.
  EXPECT_EQ((Outcome{Outcome::Kind::kTimedOut, 0, "after 5s"}).Describe(), "timed out after 5s");
  EXPECT_EQ((Outcome{Outcome::Kind::kUnreachable, 0, "connect: connection refused"}).Describe(),
            "connect: connection refused");
}

}  // namespace
}  // namespace corvane::notify
