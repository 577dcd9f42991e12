// Each line is built completely in memory and reaches standard error whole. Lines are handed
// on to one shared output buffer. Without a linger, a thread that finds no write in progress
// becomes the writer and drains the buffer; with one, a writer thread of the log's own drains
// it when it is large or its oldest line has lingered, so the lines of many requests leave in
// one write(2) at any load and the threads answering requests only ever wait for the append.
#include "log/log.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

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

// The writer thread writes once this much is waiting, without waiting for the linger: big
// enough that a write carries hundreds of lines, small enough to stay far below kPendingLimit.
constexpr std::size_t kWriteAtBytes = 64 << 10;
// Longer lingers buy little and widen what a SIGKILL can take.
constexpr std::chrono::microseconds kMaxLinger = std::chrono::seconds(1);

StructuredLogger g_structured;
PlainLogger g_plain;

std::mutex g_mutex;              // guards everything below
std::condition_variable g_room;  // the pending buffer drained, or the writer finished
std::string g_pending;           // whole lines waiting for the writer
std::string g_outgoing;          // what the writer is writing; only the writer touches it
bool g_writing = false;          // a thread is draining g_pending
Sink g_sink;                     // empty: standard error
std::atomic<bool> g_sink_set{false};
std::chrono::microseconds g_linger{0};  // zero: the thread handing on lines writes them
std::condition_variable g_wake;         // lines for the writer thread, or it is to stop
std::thread* g_writer = nullptr;        // the writer thread, once started; never freed
bool g_stopping = false;                // the process is exiting: no more lingering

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

// Called with the lock held and no write in progress: writes what is pending now.
void WriteRound(std::unique_lock<std::mutex>& lock) {
  g_writing = true;
  g_outgoing.swap(g_pending);
  lock.unlock();
  WriteOut(g_outgoing);
  g_outgoing.clear();
  if (g_outgoing.capacity() > 2 * kPendingLimit) g_outgoing = std::string();
  lock.lock();
  g_writing = false;
  g_room.notify_all();
}

// Called with the lock held: once any write in progress is done, writes until nothing is
// pending. Whatever other threads append meanwhile goes out in the next round, so (without a
// linger) a call that found a write in progress may return at once: its lines leave before
// that writer's drain stops.
void Drain(std::unique_lock<std::mutex>& lock) {
  g_room.wait(lock, [] { return !g_writing; });
  while (!g_pending.empty()) WriteRound(lock);
}

void WriterLoop() {
  std::unique_lock lock(g_mutex);
  for (;;) {
    g_wake.wait(lock, [] { return !g_pending.empty() || g_stopping; });
    if (g_stopping) return;  // StopWriter drains what is left
    // The linger counts from the first unwritten line, which woke this thread just now.
    const auto linger = g_linger;
    const auto due = std::chrono::steady_clock::now() + linger;
    g_wake.wait_until(lock, due, [linger] {
      return g_pending.size() >= kWriteAtBytes || g_stopping || g_linger != linger;
    });
    // One round only: lines that arrive during this write start a linger of their own.
    g_room.wait(lock, [] { return !g_writing; });
    if (!g_pending.empty()) WriteRound(lock);
  }
}

// At exit: the lines still lingering go out, and later lines are written by their threads.
void StopWriter() {
  std::unique_lock lock(g_mutex);
  if (g_writer == nullptr) return;
  g_stopping = true;
  g_wake.notify_one();
  lock.unlock();
  g_writer->join();
  lock.lock();
  Drain(lock);
}

// A fork copies the lock and the pending lines but not the writer thread: the lock is taken
// across the fork, between two writes, and the child leaves the lines to the parent and
// starts a writer of its own at its first line.
void BeforeFork() {
  std::unique_lock lock(g_mutex);
  g_room.wait(lock, [] { return !g_writing; });
  lock.release();
}
void AfterForkInParent() { g_mutex.unlock(); }
void AfterForkInChild() {
  g_writer = nullptr;
  g_pending.clear();
  g_mutex.unlock();
}

// Called with the lock held, while lingering.
void StartWriterOnce() {
  if (g_writer != nullptr || g_stopping) return;
  g_writer = new std::thread(WriterLoop);
  static const bool kRegistered = [] {  // a forked child inherits both registrations
    std::atexit(StopWriter);
    pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    return true;
  }();
  (void)kRegistered;
}

bool Lingering() { return g_linger.count() > 0 && !g_stopping; }

// Hands on whole lines, in the order this thread wrote them.
void Submit(std::string_view lines) {
  std::unique_lock lock(g_mutex);
  if (g_sink) {
    g_sink(lines);
    return;
  }
  if (Lingering()) {
    StartWriterOnce();
    while (Lingering() && g_pending.size() >= kPendingLimit) {
      g_wake.notify_one();
      g_room.wait(lock);
    }
  }
  // Checked again after waiting: the process may have begun to exit meanwhile.
  if (!Lingering()) {
    while (g_writing && g_pending.size() >= kPendingLimit) g_room.wait(lock);
    g_pending.append(lines);
    if (!g_writing) Drain(lock);
    return;
  }
  const std::size_t before = g_pending.size();
  g_pending.append(lines);
  // Only two events concern the writer: the first line of a round, and the round filling up.
  // Waking it for every line would cost a system call per line, the very cost it removes.
  if (before == 0 || (before < kWriteAtBytes && g_pending.size() >= kWriteAtBytes)) {
    g_wake.notify_one();
  }
}

// Writes `lines` and everything handed on before them now, whatever the linger.
void SubmitNow(std::string_view lines) {
  std::unique_lock lock(g_mutex);
  if (g_sink) {
    g_sink(lines);
    return;
  }
  g_pending.append(lines);
  Drain(lock);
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

void AppendField(std::string& out, const Field& field) {
  out.push_back(',');
  json::AppendQuoted(out, field.name);
  out.push_back(':');
  const auto& v = field.value;
  if (const auto* text = std::get_if<std::string_view>(&v)) {
    json::AppendQuoted(out, *text);
  } else if (const auto* number = std::get_if<std::int64_t>(&v)) {
    out.append(std::to_string(*number));
  } else if (const auto* flag = std::get_if<bool>(&v)) {
    out.append(*flag ? "true" : "false");
  } else {
    out.append("null");
  }
}

void AppendStructuredLine(std::string& out, Level level, std::string_view msg, std::time_t t,
                          std::span<const Field> fields) {
  out.append("{\"level\":\"");
  out.append(LevelName(level));
  out.append("\",\"msg\":");
  json::AppendQuoted(out, msg);
  for (const Field& field : fields) AppendField(out, field);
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

std::optional<std::chrono::microseconds> LingerFromText(std::string_view text) {
  if (text == "0") return std::chrono::microseconds(0);
  std::chrono::microseconds unit{1};
  if (text.ends_with("ms")) {
    unit = std::chrono::milliseconds(1);
  } else if (!text.ends_with("us")) {
    return std::nullopt;
  }
  text.remove_suffix(2);
  if (text.empty() || text.size() > 7) return std::nullopt;
  long long count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  const auto linger = count * unit;
  if (linger > kMaxLinger) return std::nullopt;
  return linger;
}

std::string FormatRFC3339Local(std::time_t t) { return Local(t).rfc3339; }

std::string FormatStructuredLine(Level level, std::string_view msg, std::time_t t,
                                 std::span<const Field> fields) {
  std::string line;
  line.reserve(msg.size() + 64);
  AppendStructuredLine(line, level, msg, t, fields);
  return line;
}

std::string FormatPlainLine(std::string_view msg, std::time_t t) {
  std::string line;
  line.reserve(msg.size() + 21);
  AppendPlainLine(line, msg, t);
  return line;
}

void StructuredLogger::Log(Level level, std::string_view msg, std::span<const Field> fields) const {
  if (!Enabled(level)) return;
  if (level <= Level::kFatal) {
    // What this thread holds came first; the line and everything before it go out at once.
    std::string lines = std::move(t_held);
    t_held.clear();
    AppendStructuredLine(lines, level, msg, std::time(nullptr), fields);
    SubmitNow(lines);
    return;
  }
  if (Batching()) {
    AppendStructuredLine(t_held, level, msg, std::time(nullptr), fields);
    HeldGrew();
    return;
  }
  thread_local std::string line;
  line.clear();
  AppendStructuredLine(line, level, msg, std::time(nullptr), fields);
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

void SetLinger(std::chrono::microseconds linger) {
  std::unique_lock lock(g_mutex);
  g_linger = std::min(linger, kMaxLinger);
  g_wake.notify_one();  // a writer lingering under the old value writes now
  // Lines handed on under the old linger go out now rather than wait for a writer that may
  // not be asked again.
  if (g_linger.count() == 0) Drain(lock);
}

void WritePending() {
  std::unique_lock lock(g_mutex);
  Drain(lock);
}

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
