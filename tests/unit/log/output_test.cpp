// How lines leave for standard error: whole, in each thread's order, never interleaved, none
// lost, held lines handed on when their batch ends, and a fatal line written last; with a
// linger, the same from the log's own writer thread, in few writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "support/test_support.h"

namespace corvane::log {
namespace {

using test_support::ReadFile;
using test_support::TempDir;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const auto end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));  // a last line without its line feed: not whole
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Standard error pointed at a file or at a pipe drained by a reader thread, for one test.
class CapturedStderr {
 public:
  enum class Target { kFile, kPipe };

  // `slow_reader`: the pipe is read a little at a time, so writers outpace it and must wait.
  explicit CapturedStderr(Target target, bool slow_reader = false) : target_(target) {
    SetSink(nullptr);
    int fd = -1;
    if (target == Target::kFile) {
      path_ = dir_.emplace("corvane-log-test").File("stderr");
      fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
      int fds[2];
      if (::pipe(fds) != 0) return;
      fd = fds[1];
      reader_ = std::thread([this, in = fds[0], slow_reader] {
        std::vector<char> buf(slow_reader ? 512 : 1 << 16);
        for (;;) {
          const ssize_t n = ::read(in, buf.data(), buf.size());
          if (n <= 0) break;
          captured_.append(buf.data(), static_cast<std::size_t>(n));
          if (slow_reader) std::this_thread::yield();
        }
        ::close(in);
      });
    }
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }

  ~CapturedStderr() { Finish(); }

  // Restores standard error and returns everything written meanwhile.
  std::string Finish() {
    if (saved_ >= 0) {
      WritePending();                 // what still lingers belongs to this capture
      ::dup2(saved_, STDERR_FILENO);  // closes our end of the pipe: the reader sees its end
      ::close(saved_);
      saved_ = -1;
      if (reader_.joinable()) reader_.join();
      if (target_ == Target::kFile) {
        captured_ = ReadFile(path_);
        dir_.reset();
      }
    }
    return captured_;
  }

  // What the file holds so far (file target only).
  std::string SoFar() const { return ReadFile(path_); }

 private:
  Target target_;
  std::optional<TempDir> dir_;  // file target only
  std::string path_;
  std::string captured_;
  std::thread reader_;
  int saved_ = -1;
};

// The log's linger for one test; the lines it let linger are out when it ends.
class ScopedLinger {
 public:
  explicit ScopedLinger(std::chrono::microseconds linger) { SetLinger(linger); }
  ~ScopedLinger() { SetLinger(std::chrono::microseconds(0)); }
  ScopedLinger(const ScopedLinger&) = delete;
  ScopedLinger& operator=(const ScopedLinger&) = delete;
};

constexpr std::chrono::microseconds kNoLinger{0};
constexpr std::chrono::microseconds kOneMs = std::chrono::milliseconds(1);
// Long enough that nothing a test does in between outlasts it, short enough for the test.
constexpr std::chrono::microseconds kOneSecond = std::chrono::seconds(1);

// write(2) calls this process has made so far.
long WriteCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

// A message that says who wrote it, its place in that writer's sequence, and how long its
// filler is, so a line cut short, merged with another or out of order shows.
std::string Message(int writer, int seq, std::size_t filler) {
  return "w=" + std::to_string(writer) + " n=" + std::to_string(seq) +
         " len=" + std::to_string(filler) + " " +
         std::string(filler, static_cast<char>('a' + writer % 26));
}

struct Parsed {
  int writer = -1, seq = -1;
};

// The writer and sequence of a whole line of either channel, or writer -1.
Parsed Parse(const std::string& line) {
  std::string msg;
  const std::string head = "{\"level\":\"debug\",\"msg\":\"";
  if (line.starts_with(head)) {
    const auto end = line.rfind("\",\"time\":\"");
    if (end == std::string::npos || !line.ends_with("\"}")) return {};
    msg = line.substr(head.size(), end - head.size());
  } else if (line.size() > 20 && line[4] == '/' && line[19] == ' ') {
    msg = line.substr(20);
  } else {
    return {};
  }
  int writer = -1, seq = -1;
  std::size_t filler = 0;
  int used = 0;
  if (std::sscanf(msg.c_str(), "w=%d n=%d len=%zu %n", &writer, &seq, &filler, &used) != 3)
    return {};
  const std::string rest = msg.substr(static_cast<std::size_t>(used));
  if (rest != std::string(filler, static_cast<char>('a' + writer % 26))) return {};
  return {writer, seq};
}

TEST(LogOutput, ConcurrentLinesArriveWholeInOrderAndAllOfThem) {
  MutableStructured().SetLevel(Level::kDebug);
  const struct {
    const char* what;
    CapturedStderr::Target target;
    int per_batch;  // 0: no batch
    bool slow_reader;
    std::chrono::microseconds linger;
  } cases[] = {
      {"file, one line at a time", CapturedStderr::Target::kFile, 0, false, kNoLinger},
      {"file, batches of six", CapturedStderr::Target::kFile, 6, false, kNoLinger},
      {"pipe, one line at a time", CapturedStderr::Target::kPipe, 0, false, kNoLinger},
      {"pipe, batches of six", CapturedStderr::Target::kPipe, 6, false, kNoLinger},
      {"pipe read slowly: writers wait, nothing dropped", CapturedStderr::Target::kPipe, 6, true,
       kNoLinger},
      {"writer thread, file, one line at a time", CapturedStderr::Target::kFile, 0, false, kOneMs},
      {"writer thread, pipe, batches of six", CapturedStderr::Target::kPipe, 6, false, kOneMs},
      {"writer thread, pipe read slowly: back-pressure, nothing dropped",
       CapturedStderr::Target::kPipe, 0, true, kOneMs},
  };
  constexpr int kWriters = 8;
  constexpr int kLines = 1500;
  // Mostly short lines; some longer than a pipe writes atomically, some longer than a batch holds.
  auto filler = [](int seq) -> std::size_t {
    if (seq % 500 == 7) return 70'000;
    if (seq % 50 == 3) return 5'000;
    return static_cast<std::size_t>(seq % 97);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedStderr captured(c.target, c.slow_reader);
    const ScopedLinger linger(c.linger);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        int seq = 0;
        while (seq < kLines) {
          std::optional<LineBatch> batch;
          if (c.per_batch > 0) batch.emplace();
          for (int k = 0; k < std::max(1, c.per_batch) && seq < kLines; ++k, ++seq) {
            // Both channels share the output; every fifth line is a plain one.
            if (seq % 5 == 4) {
              Plain().Print(Message(w, seq, filler(seq)));
            } else {
              Structured().Debug(Message(w, seq, filler(seq)));
            }
          }
        }
      });
    }
    for (auto& t : writers) t.join();
    const auto lines = SplitLines(captured.Finish());

    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLines));
    std::map<int, int> next;
    for (const auto& line : lines) {
      const Parsed p = Parse(line);
      ASSERT_GE(p.writer, 0) << "not a whole line: " << line.substr(0, 200);
      ASSERT_EQ(p.seq, next[p.writer]) << "writer " << p.writer << " out of order";
      ++next[p.writer];
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kLines) << "writer " << w;
  }
}

// A call that finds another thread writing returns before its lines are out; they must be
// out once every call has returned, however the calls overlapped.
TEST(LogOutput, EveryLineIsOutOnceAllCallsReturned) {
  MutableStructured().SetLevel(Level::kDebug);
  constexpr int kWriters = 8;
  CapturedStderr captured(CapturedStderr::Target::kFile);
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        ready.fetch_add(1);
        while (ready.load() < kWriters) std::this_thread::yield();
        Structured().Debug(Message(w, round, static_cast<std::size_t>(w * 500)));
      });
    }
    for (auto& t : writers) t.join();
    ASSERT_EQ(SplitLines(captured.SoFar()).size(), static_cast<std::size_t>(kWriters * (round + 1)))
        << "round " << round;
  }
}

TEST(LogOutput, BatchHoldsLinesUntilTheOutermostEnds) {
  MutableStructured().SetLevel(Level::kDebug);
  CapturedStderr captured(CapturedStderr::Target::kFile);
  {
    LineBatch outer;
    Structured().Debug(Message(1, 0, 3));
    {
      LineBatch inner;
      Plain().Print(Message(1, 1, 4));
    }
    EXPECT_TRUE(LineBatch::Holding());
    EXPECT_EQ(captured.SoFar(), "");
    Structured().Debug(Message(1, 2, 5));
  }
  EXPECT_FALSE(LineBatch::Holding());
  const auto lines = SplitLines(captured.SoFar());
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Parse(lines[static_cast<std::size_t>(i)]).seq, i);

  // Flush hands on what is held without ending the batch.
  {
    LineBatch batch;
    Structured().Debug(Message(1, 3, 0));
    LineBatch::Flush();
    EXPECT_FALSE(LineBatch::Holding());
    EXPECT_EQ(SplitLines(captured.SoFar()).size(), 4u);
    Structured().Debug(Message(1, 4, 0));
    EXPECT_EQ(SplitLines(captured.SoFar()).size(), 4u);
  }
  EXPECT_EQ(SplitLines(captured.Finish()).size(), 5u);
}

TEST(LogOutput, LongLineInBatchGoesOnEarlyAndInOrder) {
  MutableStructured().SetLevel(Level::kDebug);
  CapturedStderr captured(CapturedStderr::Target::kFile);
  {
    LineBatch batch;
    Structured().Debug(Message(2, 0, 10));
    Structured().Debug(Message(2, 1, 200'000));  // a request body in a debug line, say
    // Held memory stays bounded: the long line and what came before it are out already.
    EXPECT_EQ(SplitLines(captured.SoFar()).size(), 2u);
    Structured().Debug(Message(2, 2, 10));
  }
  const auto lines = SplitLines(captured.Finish());
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Parse(lines[static_cast<std::size_t>(i)]).seq, i);
}

TEST(LogOutput, SinkGetsEachLineAtOnceEvenInABatch) {
  MutableStructured().SetLevel(Level::kDebug);
  std::vector<std::string> lines;
  SetSink([&](std::string_view line) { lines.emplace_back(line); });
  {
    LineBatch batch;
    Structured().Debug("one");
    EXPECT_EQ(lines.size(), 1u);
    Plain().Print("two");
    EXPECT_EQ(lines.size(), 2u);
  }
  SetSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("{\"level\":\"debug\",\"msg\":\"one\""));
  EXPECT_TRUE(lines[1].ends_with(" two\n"));
}

// The dying process writes through a pipe (no atomic writes for long lines there) that its
// parent copies to `path`; the fatal line must come last, after the lines its own thread held,
// with every line whole although other threads keep logging until the exit.
[[noreturn]] void LogThenDie(const std::string& path, std::chrono::microseconds linger) {
  int fds[2];
  if (::pipe(fds) != 0) std::_Exit(2);
  const pid_t logger = ::fork();
  if (logger != 0) {
    ::close(fds[1]);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      if (::write(out, buf, static_cast<std::size_t>(n)) != n) std::_Exit(2);
    }
    int status = 0;
    ::waitpid(logger, &status, 0);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  }
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[0]);
  ::close(fds[1]);
  MutableStructured().SetLevel(Level::kDebug);
  SetLinger(linger);
  static std::atomic<int> logged{0};
  // Each writer stops after a bounded number of lines: on a starved machine the main thread may
  // take seconds to reach its fatal line, and unbounded writers would fill the disk meanwhile.
  // The long lines (beyond what a pipe writes atomically) come often enough to be in flight.
  constexpr int kLinesPerWriter = 10'000;
  for (int w = 1; w <= 4; ++w) {
    std::thread([w] {
      for (int seq = 0; seq < kLinesPerWriter; ++seq) {
        Structured().Debug(
            Message(w, seq, seq % 32 == 0 ? 30'000 : static_cast<std::size_t>(seq % 300)));
        logged.fetch_add(1);
      }
    }).detach();
  }
  while (logged.load() < 200) std::this_thread::yield();  // the others are in full flow
  LineBatch batch;
  Structured().Debug(Message(0, 0, 8));
  Plain().Print(Message(0, 1, 9));
  Plain().Fatal(Message(0, 2, 10));
}

// With a linger, the other threads' lines are still waiting for the writer thread when the
// fatal line comes: they go out with it, whole, and it still comes last.
TEST(LogOutputDeathTest, FatalLineIsWrittenLastAfterHeldLines) {
  for (const auto linger : {kNoLinger, kOneSecond}) {
    SCOPED_TRACE("linger " + std::to_string(linger.count()) + " us");
    // The default death test forks: the child starts its threads itself, after the fork.
    const TempDir dir("corvane-fatal-test");
    const std::string path = dir.File("stderr");
    EXPECT_EXIT(LogThenDie(path, linger), ::testing::ExitedWithCode(1), "");
    const auto lines = SplitLines(ReadFile(path));
    ASSERT_GE(lines.size(), 3u);
    std::vector<int> own;
    std::map<int, int> next;
    for (const auto& line : lines) {
      const Parsed p = Parse(line);
      ASSERT_GE(p.writer, 0) << "not a whole line: " << line.substr(0, 200);
      if (p.writer == 0) own.push_back(p.seq);
      if (p.writer > 0) {
        EXPECT_EQ(p.seq, next[p.writer]) << "writer " << p.writer;
        next[p.writer] = p.seq + 1;
      }
    }
    EXPECT_EQ(own, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Parse(lines.back()).writer, 0);
    EXPECT_EQ(Parse(lines.back()).seq, 2);
  }
}

// A return from main or std::exit writes what still lingers.
[[noreturn]] void LingerThenExit(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
  SetLinger(kOneSecond);
  Plain().Print(Message(5, 0, 7));
  Structured().Debug(Message(5, 1, 8));
  std::exit(0);
}

TEST(LogOutputDeathTest, ExitWritesLingeringLines) {
  MutableStructured().SetLevel(Level::kDebug);
  const TempDir dir("corvane-exit-test");
  const std::string path = dir.File("stderr");
  EXPECT_EXIT(LingerThenExit(path), ::testing::ExitedWithCode(0), "");
  const auto lines = SplitLines(ReadFile(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Parse(lines[0]).seq, 0);
  EXPECT_EQ(Parse(lines[1]).seq, 1);
}

// Lines from many threads leave the writer thread in a handful of writes, not one each.
TEST(LogOutput, WriterThreadCoalescesLinesFromEveryThread) {
  MutableStructured().SetLevel(Level::kDebug);
  constexpr int kWriters = 4;
  constexpr int kLines = 100;
  CapturedStderr captured(CapturedStderr::Target::kFile);
  const ScopedLinger linger(kOneSecond);
  // Every thread exists before counting starts: a sanitizer's run-time writes when one starts.
  Plain().Print(Message(kWriters, 0, 1));
  WritePending();
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &go, &done] {
      while (!go.load()) std::this_thread::yield();
      for (int seq = 0; seq < kLines; ++seq) Structured().Debug(Message(w, seq, 20));
      done.fetch_add(1);
    });
  }
  const long writes_before = WriteCalls();
  go.store(true);
  while (done.load() < kWriters) std::this_thread::yield();
  WritePending();
  // A round per second of linger at most, so one or two writes; the bound leaves room for a
  // loaded machine that stalls the threads for seconds, and still catches a write per line
  // (400) or per handful of lines.
  EXPECT_LE(WriteCalls() - writes_before, 20);
  for (auto& t : writers) t.join();
  EXPECT_EQ(SplitLines(captured.Finish()).size(), static_cast<std::size_t>(kWriters * kLines + 1));
}

// One line and no traffic after it: the linger alone takes it out, without WritePending.
TEST(LogOutput, WriterThreadWritesALoneLineAfterItsLinger) {
  MutableStructured().SetLevel(Level::kDebug);
  CapturedStderr captured(CapturedStderr::Target::kFile);
  const ScopedLinger linger(kOneMs);
  Plain().Print(Message(3, 0, 5));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (captured.SoFar().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto lines = SplitLines(captured.SoFar());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Parse(lines[0]).seq, 0);
}

// A reader that stops reading: the writer thread blocks in write(2), and a thread handing on
// lines waits for room once the bound is reached instead of queueing without limit. When the
// reader goes on, every line arrives.
TEST(LogOutput, WriterThreadBackPressureAtTheBound) {
  MutableStructured().SetLevel(Level::kDebug);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  std::atomic<bool> reading{false};
  std::string captured;
  std::thread reader([&] {
    while (!reading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<char> buf(1 << 16);
    for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) > 0;) {
      captured.append(buf.data(), static_cast<std::size_t>(n));
    }
  });
  constexpr std::size_t kFiller = 10'000;
  constexpr int kLines = 800;  // about 8 MiB, far beyond the bound
  std::atomic<std::size_t> handed_on{0};
  {
    const ScopedLinger linger(kOneMs);
    std::thread writer([&] {
      for (int seq = 0; seq < kLines; ++seq) {
        Structured().Debug(Message(4, seq, kFiller));
        handed_on.fetch_add(kFiller + 100);
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // What the pipe holds, the round blocked in write(2) and the pending buffer, each at most
    // 1 MiB and a line.
    EXPECT_LE(handed_on.load(), std::size_t{3} * ((1 << 20) + kFiller + 100));
    reading.store(true);
    writer.join();
    WritePending();
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  reader.join();
  ::close(fds[0]);
  const auto lines = SplitLines(captured);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int seq = 0; seq < kLines; ++seq) {
    ASSERT_EQ(Parse(lines[static_cast<std::size_t>(seq)]).seq, seq);
  }
}

}  // namespace
}  // namespace corvane::log
