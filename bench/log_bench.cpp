// Micro-benchmarks of the structured log on its hot path: the six debug lines a forward-auth
// request writes, from several threads at once, to a real file and to /dev/null; beside them,
// one locked write(2) per line, the way lines used to leave; batches also with the log's own
// writer thread lingering 1 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

#include "log/log.h"
#include "stderr_file.h"

namespace corvane::bench {
namespace {

StderrRedirect g_stderr;

// arg 0: a fresh file; arg 1: /dev/null. A second argument, where given, is the linger in
// microseconds (0: the thread handing on lines writes them).
void Redirect(const benchmark::State& state) {
  g_stderr.Begin(state.range(0) == 0 ? "" : "/dev/null");
}
void Restore(const benchmark::State&) { g_stderr.End(); }
void RedirectAndLinger(const benchmark::State& state) {
  Redirect(state);
  log::SetLinger(std::chrono::microseconds(state.range(1)));
}
void StopLingering(const benchmark::State& state) {
  log::SetLinger(std::chrono::microseconds(0));  // writes what still lingers, to this file
  Restore(state);
}

const std::string kMessages[6] = {
    "AuthCheck request from 127.0.0.1:51234",
    "AuthCheck headers: map[Accept:[*/*] User-Agent:[Mozilla/5.0 (X11; Linux x86_64)] "
    "X-Forwarded-For:[203.0.113.9] X-Forwarded-Host:[app.example.org] X-Forwarded-Proto:[https]]",
    "AuthCheck cookies: [auth-session]",
    "Session authenticated: true, ok: true",
    "Session values: map[authenticated:true user_email:ada@example.org user_id:7]",
    "User authenticated, returning 200",
};

void Configure() { log::MutableStructured().SetLevel(log::Level::kDebug); }

void BM_FormatStructuredLine(benchmark::State& state) {
  const std::time_t now = std::time(nullptr);
  for (auto _ : state) {
    auto line = log::FormatStructuredLine(log::Level::kDebug, kMessages[1], now);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatStructuredLine);

// One request's lines in one batch, as the server writes them.
void BM_RequestLinesBatched(benchmark::State& state) {
  Configure();
  const auto& log = log::Structured();
  for (auto _ : state) {
    log::LineBatch batch;
    for (const auto& m : kMessages) log.Debug(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestLinesBatched)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Setup(RedirectAndLinger)
    ->Teardown(StopLingering);

// The same lines handed on one at a time (a thread logging outside any batch).
void BM_RequestLinesUnbatched(benchmark::State& state) {
  Configure();
  const auto& log = log::Structured();
  for (auto _ : state) {
    for (const auto& m : kMessages) log.Debug(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestLinesUnbatched)
    ->Arg(0)
    ->Arg(1)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Setup(Redirect)
    ->Teardown(Restore);

// Reference: every line formatted, then written by its own write(2) under one mutex.
void BM_RequestLinesWritePerLine(benchmark::State& state) {
  static std::mutex mutex;
  for (auto _ : state) {
    for (const auto& m : kMessages) {
      const std::string line = log::FormatStructuredLine(log::Level::kDebug, m, std::time(nullptr));
      std::lock_guard lock(mutex);
      benchmark::DoNotOptimize(::write(STDERR_FILENO, line.data(), line.size()));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestLinesWritePerLine)
    ->Arg(0)
    ->Arg(1)
    ->ThreadRange(1, 8)
    ->UseRealTime()
    ->Setup(Redirect)
    ->Teardown(Restore);

}  // namespace
}  // namespace corvane::bench
