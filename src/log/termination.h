// Lines handed on before SIGTERM or SIGINT reach standard error before the signal ends the
// process, however long the log's writer would have let them linger.
#pragma once

namespace corvane::log {

// Blocks both signals in the calling thread and every thread it starts afterwards, and waits
// for them on a thread of its own, which writes every pending line and then lets the signal
// end the process as it would have (killed by that signal). Call it before any other thread
// exists, or a signal delivered to that thread ends the process without the flush.
void WritePendingOnTermination();

}  // namespace corvane::log
