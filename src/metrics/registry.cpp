// The exposition: every family in a fixed order, every label value present from the start
// (at zero), so rate() works from the first scrape and no series appears out of nowhere.
#include "metrics/registry.h"

#include <algorithm>
#include <utility>

#include "metrics/process_stats.h"
#include "metrics/text_format.h"

namespace corvane::metrics {
namespace {

// Keeps the first occurrence of each pattern, so a route table that repeats one still yields one
// label and no series is exposed twice. The scan is quadratic in the number of routes, paid only
// when NameRoutes runs.
std::vector<std::string> DistinctInOrder(const std::vector<std::string>& routes) {
  std::vector<std::string> out;
  out.reserve(routes.size());
  for (const std::string& route : routes) {
    if (std::find(out.begin(), out.end(), route) == out.end()) out.push_back(route);
  }
  return out;
}

// Maps each row of the route table to its label's index: rows "/a", "/b", "/a" with labels "/a",
// "/b" give 0, 1, 0. A route absent from labels would get labels.size(), which is the index of the
// kOtherRoute row.
std::vector<std::size_t> LabelOfRow(const std::vector<std::string>& routes,
                                    const std::vector<std::string>& labels) {
  std::vector<std::size_t> out;
  out.reserve(routes.size());
  for (const std::string& route : routes) {
    out.push_back(
        static_cast<std::size_t>(std::find(labels.begin(), labels.end(), route) - labels.begin()));
  }
  return out;
}

}  // namespace

// Members initialize in declaration order, so store_operations_ must stay declared ahead of
// store_, which takes its size. With no labels yet, answers_ holds a single row, the one Scrape
// prints as kOtherRoute.
Registry::Registry(std::string version, std::chrono::system_clock::time_point started,
                   std::span<const std::string_view> store_operations)
    : store_operations_(store_operations.begin(), store_operations.end()),
      version_(std::move(version)),
      started_seconds_(std::chrono::duration<double>(started.time_since_epoch()).count()),
      counters_(kConnections + 1),
      answers_(kStatusClassNames.size()),
      store_(store_operations_.size()) {}

// Replaces answers_ outright, dropping what it had counted, and takes no lock. It therefore has to
// run before requests are counted and before another thread can call Scrape; main calls it ahead
// of starting the listener.
void Registry::NameRoutes(const std::vector<std::string>& routes) {
  labels_ = DistinctInOrder(routes);
  label_of_row_ = LabelOfRow(routes, labels_);
  answers_ = ShardedCounters((labels_.size() + 1) * kStatusClassNames.size());
}

// Sums the cells one after another while other threads may still be counting, so the families need
// not agree on a single instant.
std::string Registry::Scrape() const {
  TextFormat out;

  out.Family("corvane_build_info", "gauge", "The running build, by version; always 1.");
  const Label version[] = {{"version", version_}};
  out.Sample("corvane_build_info", version, std::uint64_t{1});

  out.Family("process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch, in seconds.");
  out.Sample("process_start_time_seconds", {}, started_seconds_);

  const ProcessStats process = ReadProcessStats();
  // A figure that could not be read leaves out its whole family, since a zero would look like a
  // real measurement.
  if (process.resident_bytes) {
    out.Family("process_resident_memory_bytes", "gauge", "Resident memory size, in bytes.");
    out.Sample("process_resident_memory_bytes", {}, *process.resident_bytes);
  }
  if (process.open_fds) {
    out.Family("process_open_fds", "gauge", "Open file descriptors.");
    out.Sample("process_open_fds", {}, *process.open_fds);
  }

  // This figure falls as well as rises, hence the signed cast: a sum wrapped just below zero
  // prints as -1 and not as a number near 2^64.
  out.Family("corvane_http_connections", "gauge", "Connections open on the public port.");
  out.Sample("corvane_http_connections", {},
             static_cast<std::int64_t>(counters_.Sum(kConnections)));

  out.Family("corvane_http_requests_total", "counter",
             "Answers on the public port, by route pattern and status class.");
  // The bound is inclusive because answers_ has one row more than there are labels: with 3 labels,
  // row 3 is kOtherRoute.
  for (std::size_t label = 0; label <= labels_.size(); ++label) {
    const std::string_view route =
        label < labels_.size() ? std::string_view(labels_[label]) : kOtherRoute;
    for (std::size_t klass = 0; klass < kStatusClassNames.size(); ++klass) {
      const Label labels[] = {{"route", route}, {"code", kStatusClassNames[klass]}};
      // Cells lie row by row, one row per label: were there 5 classes, label 2 with class 1 would
      // be cell 2 * 5 + 1 = 11.
      out.Sample("corvane_http_requests_total", labels,
                 answers_.Sum(label * kStatusClassNames.size() + klass));
    }
  }

  out.Family("corvane_auth_requests_total", "counter", "Forward-auth checks (/auth), by outcome.");
  // Outcomes take the cells of counters_ from 0, so the order of kAuthOutcomeNames decides which
  // count gets which name.
  for (std::size_t i = 0; i < kAuthOutcomeNames.size(); ++i) {
    const Label labels[] = {{"outcome", kAuthOutcomeNames[i]}};
    out.Sample("corvane_auth_requests_total", labels, counters_.Sum(i));
  }

  out.Family("corvane_ceremonies_total", "counter",
             "Finished WebAuthn ceremonies, by kind and outcome.");
  // Each kind owns two neighbouring cells, success then failure: the failures of kind 1 are at
  // kCeremonies + 3.
  for (std::size_t kind = 0; kind < kCeremonyKindNames.size(); ++kind) {
    for (std::size_t failed = 0; failed < 2; ++failed) {
      const Label labels[] = {{"kind", kCeremonyKindNames[kind]},
                              {"outcome", failed == 0 ? "success" : "failure"}};
      out.Sample("corvane_ceremonies_total", labels,
                 counters_.Sum(kCeremonies + kind * 2 + failed));
    }
  }

  out.Family("corvane_store_operation_duration_seconds", "histogram",
             "Time taken by store operations, waits for a busy database included.");
  // A series is found by its operation's position in the list given to the constructor. The
  // reading has 12 buckets for the 11 bounds, the last one for +Inf.
  for (std::size_t i = 0; i < store_operations_.size(); ++i) {
    const LatencyHistograms::Reading reading = store_.Read(i);
    const Label labels[] = {{"operation", store_operations_[i]}};
    out.Histogram("corvane_store_operation_duration_seconds", labels, kLatencyBounds,
                  reading.buckets, reading.sum_seconds);
  }
  return out.Take();
}

}  // namespace corvane::metrics
