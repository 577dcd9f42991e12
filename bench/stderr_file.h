// Points standard error at a real file (or /dev/null) for the benchmarks that log, and back.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace corvane::bench {

class StderrRedirect {
 public:
  // `path` empty: a fresh file in the temporary directory, removed afterwards.
  void Begin(const std::string& path = {}) {
    if (saved_ >= 0) return;
    path_ = path.empty()
                ? (std::filesystem::temp_directory_path() / "corvane-bench-log-XXXXXX").string()
                : path;
    const int fd = path.empty() ? mkstemp(path_.data()) : ::open(path_.c_str(), O_WRONLY);
    if (fd < 0) return;
    owned_ = path.empty();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }

  void End() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (owned_) std::filesystem::remove(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
  bool owned_ = false;
};

}  // namespace corvane::bench
