// Each line is built completely in memory and reaches standard error whole. Lines are handed
// on to one shared output buffer; a thread that finds no write in progress becomes the writer
// and drains the buffer, so under load the lines of many requests leave in one write(2) and
// no thread waits for another's write, only for the append.
#include "log/log.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "common/errno_text.h"
#include "json/writer.h"

namespace corvane::log {
namespace {

// Beyond this many bytes waiting for the writer, a thread handing on lines waits for room:
// a slow reader of standard error slows the service down rather than losing lines or memory.
constexpr std::size_t kPendingLimit = 1 << 20;
// A batch holding this much is handed on before it ends, so what a thread holds stays
// bounded; its buffer is given back when a very long line (a request body in a debug line)
// has grown it well past this.
constexpr std::size_t kHeldLimit = 64 << 10;

StructuredLogger g_structured;
PlainLogger g_plain;

std::mutex g_mutex;              // guards everything below
std::condition_variable g_room;  // the pending buffer drained, or the writer finished
std::string g_pending;           // whole lines waiting for the writer
std::string g_outgoing;          // what the writer is writing; only the writer touches it
bool g_writing = false;          // a thread is draining g_pending
Sink g_sink;                     // empty: standard error
std::atomic<bool> g_sink_set{false};

thread_local int t_depth = 0;     // open LineBatch objects on this thread
thread_local std::string t_held;  // their lines

// 0 when everything is written, else the errno. Standard error may have been inherited in
// non-blocking mode; then wait for room instead of failing.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return errno;
  }
  return 0;
}

void WriteOut(std::string_view data) {
  if (const int err = WriteAll(STDERR_FILENO, data); err != 0) {
    std::string fallback = "Failed to write to log, ";
    fallback += ErrnoText(err);
    fallback += '\n';
    WriteAll(STDERR_FILENO, fallback);
  }
}

// Called with the lock held and no writer: writes until nothing is pending. Whatever other
// threads append meanwhile goes out in the next round, so a call that found a writer busy
// may return at once: its lines leave before that writer stops.
void Drain(std::unique_lock<std::mutex>& lock) {
  g_writing = true;
  while (!g_pending.empty()) {
    g_outgoing.swap(g_pending);
    lock.unlock();
    WriteOut(g_outgoing);
    g_outgoing.clear();
    if (g_outgoing.capacity() > 2 * kPendingLimit) g_outgoing = std::string();
    lock.lock();
    g_room.notify_all();
  }
  g_writing = false;
  g_room.notify_all();
}

// Hands on whole lines, in the order this thread wrote them.
void Submit(std::string_view lines) {
  std::unique_lock lock(g_mutex);
  if (g_sink) {
    g_sink(lines);
    return;
  }
  while (g_writing && g_pending.size() >= kPendingLimit) g_room.wait(lock);
  g_pending.append(lines);
  if (!g_writing) Drain(lock);
}

void SubmitHeld() {
  if (t_held.empty()) return;
  Submit(t_held);
  t_held.clear();
  if (t_held.capacity() > 4 * kHeldLimit) t_held = std::string();
}

// Whether this thread's lines are to be held rather than handed on one by one. While a sink
// is set, each line goes there alone and at once.
bool Batching() { return t_depth > 0 && !g_sink_set.load(std::memory_order_acquire); }

// Called after appending to t_held: a batch past its bound goes on at once.
void HeldGrew() {
  if (t_held.size() >= kHeldLimit) SubmitHeld();
}

// `line` is one complete line.
void Emit(std::string_view line) {
  if (Batching()) {
    t_held.append(line);
    HeldGrew();
    return;
  }
  Submit(line);
}

void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void Append4(std::string& out, int v) {
  Append2(out, v / 100);
  Append2(out, v % 100);
}

// localtime_r takes a process-wide lock; a per-thread cache keeps it off the hot path, and
// keeps both renderings of the current second ready.
struct LocalSecond {
  std::time_t t = -1;
  std::tm tm{};
  std::string rfc3339;  // 2026-01-02T03:04:05+01:00
  std::string plain;    // "2026/01/02 03:04:05 "
};

// "YYYY<d>MM<d>DD<between>HH:MM:SS", the part both channels' time stamps share.
void AppendDateTime(std::string& out, const std::tm& tm, char date_separator, char between) {
  Append4(out, tm.tm_year + 1900);
  out.push_back(date_separator);
  Append2(out, tm.tm_mon + 1);
  out.push_back(date_separator);
  Append2(out, tm.tm_mday);
  out.push_back(between);
  Append2(out, tm.tm_hour);
  out.push_back(':');
  Append2(out, tm.tm_min);
  out.push_back(':');
  Append2(out, tm.tm_sec);
}

const LocalSecond& Local(std::time_t t) {
  thread_local LocalSecond cached;
  if (t == cached.t) return cached;
  localtime_r(&t, &cached.tm);
  cached.t = t;
  const std::tm& tm = cached.tm;

  std::string& rfc = cached.rfc3339;
  rfc.clear();
  AppendDateTime(rfc, tm, '-', 'T');
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    rfc.push_back('Z');
  } else {
    rfc.push_back(offset < 0 ? '-' : '+');
    if (offset < 0) offset = -offset;
    Append2(rfc, static_cast<int>(offset / 3600));
    rfc.push_back(':');
    Append2(rfc, static_cast<int>(offset / 60 % 60));
  }

  std::string& plain = cached.plain;
  plain.clear();
  AppendDateTime(plain, tm, '/', ' ');
  plain.push_back(' ');
  return cached;
}

void AppendStructuredLine(std::string& out, Level level, std::string_view msg, std::time_t t) {
  out.append("{\"level\":\"");
  out.append(LevelName(level));
  out.append("\",\"msg\":");
  json::AppendQuoted(out, msg);
  out.append(",\"time\":\"");
  out.append(Local(t).rfc3339);
  out.append("\"}\n");
}

void AppendPlainLine(std::string& out, std::string_view msg, std::time_t t) {
  out.append(Local(t).plain);
  out.append(msg);
  if (msg.empty() || msg.back() != '\n') out.push_back('\n');
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

std::optional<Level> ThresholdFromName(std::string_view name) {
  for (const Level level : {Level::kDebug, Level::kInfo, Level::kWarning, Level::kError}) {
    if (name == LevelName(level)) return level;
  }
  return std::nullopt;
}

std::string FormatRFC3339Local(std::time_t t) { return Local(t).rfc3339; }

std::string FormatStructuredLine(Level level, std::string_view msg, std::time_t t) {
  std::string line;
  line.reserve(msg.size() + 64);
  AppendStructuredLine(line, level, msg, t);
  return line;
}

std::string FormatPlainLine(std::string_view msg, std::time_t t) {
  std::string line;
  line.reserve(msg.size() + 21);
  AppendPlainLine(line, msg, t);
  return line;
}

void StructuredLogger::Log(Level level, std::string_view msg) const {
  if (!Enabled(level)) return;
  if (Batching()) {
    AppendStructuredLine(t_held, level, msg, std::time(nullptr));
    HeldGrew();
    return;
  }
  thread_local std::string line;
  line.clear();
  AppendStructuredLine(line, level, msg, std::time(nullptr));
  Submit(line);
  if (line.capacity() > 4 * kHeldLimit) line = std::string();
}

void PlainLogger::Print(std::string_view msg) const {
  Emit(FormatPlainLine(msg, std::time(nullptr)));
}

void PlainLogger::Fatal(std::string_view msg) const {
  const std::string line = FormatPlainLine(msg, std::time(nullptr));
  std::unique_lock lock(g_mutex);
  if (g_sink) {
    if (!t_held.empty()) g_sink(t_held);
    g_sink(line);
    std::_Exit(1);
  }
  // The writer in progress finishes first; then this thread's held lines, whatever else is
  // pending and the fatal line go out under the lock, so nothing gets between them and the exit.
  g_room.wait(lock, [] { return !g_writing; });
  g_pending.append(t_held);
  g_pending.append(line);
  WriteOut(g_pending);
  std::_Exit(1);
}

const StructuredLogger& Structured() { return g_structured; }
StructuredLogger& MutableStructured() { return g_structured; }
const PlainLogger& Plain() { return g_plain; }

void SetSink(Sink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
  g_sink_set.store(static_cast<bool>(g_sink), std::memory_order_release);
}

LineBatch::LineBatch() { ++t_depth; }

LineBatch::~LineBatch() {
  if (--t_depth == 0) SubmitHeld();
}

void LineBatch::Flush() { SubmitHeld(); }

bool LineBatch::Holding() { return !t_held.empty(); }

}  // namespace corvane::log
