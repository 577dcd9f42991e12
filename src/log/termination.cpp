// A signal handler may not take the log's lock, so the signal is taken synchronously by a
// thread of its own (sigwait) instead, where writing the pending lines is ordinary code.
#include "log/termination.h"

#include <pthread.h>

#include <csignal>
#include <thread>

#include "log/log.h"

namespace corvane::log {

void WritePendingOnTermination() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    WritePending();
    // Ended by the signal, as without this thread: the same status for whoever waits on us.
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
  }).detach();
}

}  // namespace corvane::log
