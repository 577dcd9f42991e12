// The two log channels on standard error: the structured log (one JSON object per line)
// and the plain log ("YYYY/MM/DD HH:MM:SS message"). These two are the process's only globals.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::log {

enum class Level { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

std::string_view LevelName(Level level);

// The levels an operator may set as the threshold, by the names LevelName gives them:
// debug, info, warning and error. Any other text is none of them.
std::optional<Level> ThresholdFromName(std::string_view name);

// How long handed-on lines may wait for the log's own writer thread, as log.linger spells it:
// "0", or a whole number followed by "us" or "ms", at most one second. Any other text is none.
std::optional<std::chrono::microseconds> LingerFromText(std::string_view text);

// Receives one complete line, line feed included. The default writes it to fd 2 whole.
using Sink = std::function<void(std::string_view line)>;

// Formats the local time as RFC 3339 to the second with the zone's offset ("Z" for UTC).
std::string FormatRFC3339Local(std::time_t t);

// A member of a structured line besides level, msg and time: a text, an integer, a boolean
// or null. Texts are written as given (escaped, not cut): cutting is the caller's rule.
struct Field {
  std::string_view name;
  std::variant<std::nullptr_t, bool, std::int64_t, std::string_view> value;
};

// {"level":"info","msg":"...","time":"2026-01-02T03:04:05+01:00"}, with any `fields` in
// their order between msg and time.
std::string FormatStructuredLine(Level level, std::string_view msg, std::time_t t,
                                 std::span<const Field> fields = {});
// "2026/01/02 03:04:05 msg\n" (no second line feed when msg already ends with one).
std::string FormatPlainLine(std::string_view msg, std::time_t t);

class StructuredLogger {
 public:
  void SetLevel(Level level) { level_ = level; }
  bool Enabled(Level level) const { return level <= level_; }
  void Log(Level level, std::string_view msg) const { Log(level, msg, {}); }
  void Log(Level level, std::string_view msg, std::span<const Field> fields) const;
  void Error(std::string_view msg) const { Log(Level::kError, msg); }
  void Info(std::string_view msg) const { Log(Level::kInfo, msg); }
  void Debug(std::string_view msg) const { Log(Level::kDebug, msg); }

 private:
  Level level_ = Level::kInfo;
};

class PlainLogger {
 public:
  void Print(std::string_view msg) const;
  // Writes the line and ends the process at once with status 1, running no clean-up.
  [[noreturn]] void Fatal(std::string_view msg) const;
};

const StructuredLogger& Structured();
StructuredLogger& MutableStructured();  // start-up only, before any thread exists
const PlainLogger& Plain();

// With a linger of zero (the default), a thread that hands on lines and finds no write in
// progress writes them itself. Above zero, a writer thread of the log's own, started at the
// first line, writes them: once 64 KiB wait, or `linger` after the first unwritten line,
// whichever comes first, so lines from every thread leave in few large writes and no
// thread answering a request ever waits for one. Lines at panic or fatal level never linger.
void SetLinger(std::chrono::microseconds linger);

// Writes every line handed on so far and returns once they are out. Process exit (a return
// from main, std::exit) does the same.
void WritePending();

// Redirects both channels (tests); an empty sink restores standard error. While a sink is
// set, lines reach it one per call at once, batches or not.
void SetSink(Sink sink);

// Holds the lines this thread writes while it lives and hands them on together when the
// outermost batch on the thread ends (or at Flush), so the lines of one request, or of every
// request an event-loop thread answers in one pass, cost one append to the output instead of
// one each. A batch that grows past a bound is handed on early; a fatal line takes the held
// lines with it.
class LineBatch {
 public:
  LineBatch();
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  // Hands on the lines this thread holds now, inside a batch or not.
  static void Flush();
  // Whether this thread holds lines not yet handed on.
  static bool Holding();
};

}  // namespace corvane::log
