// Lines handed on before SIGTERM or SIGINT reach standard error before the signal ends the
// process, however long the log's writer would have let them linger.
#pragma once

#include <functional>
#include <mutex>

namespace corvane::log {

// A step the signal's thread runs before it writes the pending lines: set once the part of
// the process that needs a last word (a sender with queued work) exists.
class TerminationStep {
 public:
  void Set(std::function<void()> step);
  void Run();

 private:
  std::mutex mutex_;
  std::function<void()> step_;
};

// Blocks both signals in the calling thread and every thread it starts afterwards, and waits
// for them on a thread of its own, which runs the returned step, writes every pending line
// and then lets the signal end the process as it would have (killed by that signal). Call it
// before any other thread exists, or a signal delivered to that thread ends the process
// without the flush. The step lives as long as the process.
TerminationStep& WritePendingOnTermination();

}  // namespace corvane::log
