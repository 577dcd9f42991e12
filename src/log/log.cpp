// Each line is built completely in memory and handed to the sink in one piece, so lines of
// concurrent requests never interleave on the file.
#include "log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "json/writer.h"

namespace corvane::log {
namespace {

StructuredLogger g_structured;
PlainLogger g_plain;
std::mutex g_sink_mutex;
Sink g_sink;  // empty: standard error

bool WriteAll(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Emit(std::string_view line) {
  std::lock_guard lock(g_sink_mutex);
  if (g_sink) {
    g_sink(line);
    return;
  }
  int err = 0;
  if (!WriteAll(STDERR_FILENO, line, err)) {
    std::string fallback = "Failed to write to log, ";
    fallback += std::strerror(err);
    fallback += '\n';
    int ignored = 0;
    WriteAll(STDERR_FILENO, fallback, ignored);
  }
}

void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void Append4(std::string& out, int v) {
  Append2(out, v / 100);
  Append2(out, v % 100);
}

// localtime_r takes a process-wide lock; a per-thread cache keeps it off the hot path.
const std::tm& LocalTm(std::time_t t) {
  thread_local std::time_t cached_t = -1;
  thread_local std::tm cached_tm{};
  if (t != cached_t) {
    localtime_r(&t, &cached_tm);
    cached_t = t;
  }
  return cached_tm;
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

std::string FormatRFC3339Local(std::time_t t) {
  const std::tm& tm = LocalTm(t);
  std::string out;
  out.reserve(25);
  Append4(out, tm.tm_year + 1900);
  out.push_back('-');
  Append2(out, tm.tm_mon + 1);
  out.push_back('-');
  Append2(out, tm.tm_mday);
  out.push_back('T');
  Append2(out, tm.tm_hour);
  out.push_back(':');
  Append2(out, tm.tm_min);
  out.push_back(':');
  Append2(out, tm.tm_sec);
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out.push_back('Z');
  } else {
    out.push_back(offset < 0 ? '-' : '+');
    if (offset < 0) offset = -offset;
    Append2(out, static_cast<int>(offset / 3600));
    out.push_back(':');
    Append2(out, static_cast<int>(offset / 60 % 60));
  }
  return out;
}

std::string FormatStructuredLine(Level level, std::string_view msg, std::time_t t) {
  std::string line;
  line.reserve(msg.size() + 64);
  line.append("{\"level\":\"");
  line.append(LevelName(level));
  line.append("\",\"msg\":");
  json::AppendQuoted(line, msg);
  line.append(",\"time\":\"");
  line.append(FormatRFC3339Local(t));
  line.append("\"}\n");
  return line;
}

std::string FormatPlainLine(std::string_view msg, std::time_t t) {
  const std::tm& tm = LocalTm(t);
  std::string line;
  line.reserve(msg.size() + 21);
  Append4(line, tm.tm_year + 1900);
  line.push_back('/');
  Append2(line, tm.tm_mon + 1);
  line.push_back('/');
  Append2(line, tm.tm_mday);
  line.push_back(' ');
  Append2(line, tm.tm_hour);
  line.push_back(':');
  Append2(line, tm.tm_min);
  line.push_back(':');
  Append2(line, tm.tm_sec);
  line.push_back(' ');
  line.append(msg);
  if (msg.empty() || msg.back() != '\n') line.push_back('\n');
  return line;
}

void StructuredLogger::Log(Level level, std::string_view msg) const {
  if (!Enabled(level)) return;
  Emit(FormatStructuredLine(level, msg, std::time(nullptr)));
}

void PlainLogger::Print(std::string_view msg) const {
  Emit(FormatPlainLine(msg, std::time(nullptr)));
}

void PlainLogger::Fatal(std::string_view msg) const {
  Print(msg);
  std::_Exit(1);
}

const StructuredLogger& Structured() { return g_structured; }
StructuredLogger& MutableStructured() { return g_structured; }
const PlainLogger& Plain() { return g_plain; }

void SetSink(Sink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(sink);
}

}  // namespace corvane::log
