// A signal handler may not take the log's lock, so the signal is taken synchronously by a
// thread of its own (sigwait) instead, where writing the pending lines is ordinary code.
#include "log/termination.h"

#include <pthread.h>

#include <csignal>
#include <memory>
#include <thread>
#include <utility>

#include "log/log.h"

namespace corvane::log {

void TerminationStep::Set(std::function<void()> step) {
  const std::lock_guard lock(mutex_);
  step_ = std::move(step);
}

void TerminationStep::Run() {
  std::function<void()> step;
  {
    const std::lock_guard lock(mutex_);
    step = std::move(step_);
  }
  if (step) step();
}

TerminationStep& WritePendingOnTermination() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Shared with the thread, which never ends before the process does.
  auto step = std::make_shared<TerminationStep>();
  std::thread([signals, step] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    // Said first, so a supervisor's log shows the stop was asked for, not a crash.
    Structured().Info(signal == SIGTERM ? "Shutting down on SIGTERM" : "Shutting down on SIGINT");
    step->Run();
    WritePending();
    // Ended by the signal, as without this thread: the same status for whoever waits on us.
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
  }).detach();
  return *step;
}

}  // namespace corvane::log
