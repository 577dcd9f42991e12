// The service's metrics: every family with its fixed label values, the calls that count into
// them, and the exposition a scrape reads. Label sets are fixed when the registry is built, so
// counting is an index and a relaxed add: no lookup, no allocation, no lock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/latency_histograms.h"
#include "metrics/sharded_counters.h"

namespace corvane::metrics {

// What /auth answered and why: each 401 reason apart, as an operator tells them apart.
enum class AuthOutcome {
  kAllowed,          // 200, signed in (and allowed by the access rules, if any)
  kBypassed,         // 200, an access rule lets the request through without sign-in
  kUnauthenticated,  // 401, no signed-in session
  kRevoked,          // 401, the session was signed out everywhere or its user deleted
  kUnsafeIdentity,   // 401, the address would not reach the application unchanged
  kSessionError,     // 401, the cookie could not be read
  kForbidden,        // 403, signed in but refused by the access rules
};
inline constexpr std::array<std::string_view, 7> kAuthOutcomeNames = {
    "allowed",         "bypassed",      "unauthenticated", "revoked",
    "unsafe_identity", "session_error", "forbidden"};

enum class CeremonyKind { kRegistration, kLogin, kDiscoverableLogin, kEnrolment, kPasskey };
inline constexpr std::array<std::string_view, 5> kCeremonyKindNames = {
    "registration", "login", "discoverable_login", "enrolment", "passkey"};

// Status classes of HTTP answers; a handler never answers 1xx, so 2xx takes everything below 300.
inline constexpr std::array<std::string_view, 4> kStatusClassNames = {"2xx", "3xx", "4xx", "5xx"};

// The route label of answers no route took (cleaning redirects, 405).
inline constexpr std::string_view kOtherRoute = "other";

class Registry {
 public:
  // `version` as --version prints it; `started` the process start; `store_operations` the
  // store's operation labels, which ObserveStore counts by position (none: no store series).
  // Until NameRoutes, every answer counts as "other".
  Registry(std::string version, std::chrono::system_clock::time_point started,
           std::span<const std::string_view> store_operations = {});

  // `routes`: the route table's patterns, in table order; a route is counted by its position,
  // under its pattern (rows that share a pattern, one per method, share the label). A second
  // step because the routes are built from parts that count into this registry; called once,
  // before the first answer is counted or scraped.
  void NameRoutes(const std::vector<std::string>& routes);

  void CountAuth(AuthOutcome outcome) { counters_.Add(static_cast<std::size_t>(outcome)); }

  // `row` is a position in the route table; one beyond it counts as "other".
  void CountAnswer(std::size_t row, int status) {
    const std::size_t label = row < label_of_row_.size() ? label_of_row_[row] : labels_.size();
    const int klass = status < 300 ? 0 : status < 400 ? 1 : status < 500 ? 2 : 3;
    answers_.Add(label * kStatusClassNames.size() + static_cast<std::size_t>(klass));
  }

  void CountCeremony(CeremonyKind kind, bool success) {
    counters_.Add(kCeremonies + static_cast<std::size_t>(kind) * 2 + (success ? 0 : 1));
  }

  void ConnectionOpened() { counters_.Add(kConnections); }
  void ConnectionClosed() { counters_.Add(kConnections, ~std::uint64_t{0}); }

  // `operation` is a position in the labels the registry was built with.
  void ObserveStore(std::size_t operation, std::chrono::nanoseconds elapsed) {
    store_.Observe(operation, elapsed);
  }

  // The whole exposition, in the text format.
  std::string Scrape() const;

 private:
  // Offsets into counters_: auth outcomes first, then ceremonies, then connections.
  static constexpr std::size_t kCeremonies = kAuthOutcomeNames.size();
  static constexpr std::size_t kConnections = kCeremonies + kCeremonyKindNames.size() * 2;

  std::vector<std::string_view> store_operations_;
  std::vector<std::string> labels_;        // the distinct patterns, in table order
  std::vector<std::size_t> label_of_row_;  // route table row -> index into labels_
  std::string version_;
  double started_seconds_;
  ShardedCounters counters_;
  ShardedCounters answers_;  // per route label and "other" last, by status class
  LatencyHistograms store_;
};

// The hooks of whoever counts, for a registry that may be absent (null: metrics off), where
// counting costs one predictable branch and nothing else.
inline void CountAuth(Registry* registry, AuthOutcome outcome) {
  if (registry != nullptr) registry->CountAuth(outcome);
}

inline void CountAnswer(Registry* registry, std::size_t row, int status) {
  if (registry != nullptr) registry->CountAnswer(row, status);
}

inline void CountCeremony(Registry* registry, CeremonyKind kind, bool success) {
  if (registry != nullptr) registry->CountCeremony(kind, success);
}

// Counts a connection open for as long as it lives.
class OpenConnection {
 public:
  explicit OpenConnection(Registry* registry) : registry_(registry) {
    if (registry_ != nullptr) registry_->ConnectionOpened();
  }
  ~OpenConnection() {
    if (registry_ != nullptr) registry_->ConnectionClosed();
  }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;

 private:
  Registry* registry_;
};

// Times one store operation from its construction to the end of its scope.
class StoreTimer {
 public:
  StoreTimer(Registry* registry, std::size_t operation)
      : registry_(registry), operation_(operation) {
    if (registry_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  ~StoreTimer() {
    if (registry_ != nullptr) {
      registry_->ObserveStore(operation_, std::chrono::steady_clock::now() - start_);
    }
  }
  StoreTimer(const StoreTimer&) = delete;
  StoreTimer& operator=(const StoreTimer&) = delete;

 private:
  Registry* registry_;
  std::size_t operation_;
  std::chrono::steady_clock::time_point start_{};
};

// `const auto timing = TimeStoreOperation(metrics_, position);` at the top of an operation.
[[nodiscard]] inline StoreTimer TimeStoreOperation(Registry* registry, std::size_t operation) {
  return StoreTimer(registry, operation);
}

}  // namespace corvane::metrics
