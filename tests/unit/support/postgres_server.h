// A throwaway PostgreSQL 15 server for the tests: its own data directory under TMPDIR,
// reachable only through a Unix socket in that directory, stopped by its postmaster's pid.
// The server refuses to run as root, so under root (as in CI) it runs as `nobody`.
// Failures throw: the test framework reports the exception with its text.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_support.h"

extern char** environ;

namespace corvane::test_support {

inline constexpr std::string_view kPostgresBinDir = "/usr/lib/postgresql/15/bin";
inline constexpr std::string_view kPostgresSuperuser = "postgres";

inline bool PostgresInstalled() {
  return ::access((std::string(kPostgresBinDir) + "/initdb").c_str(), X_OK) == 0;
}

class PostgresServer {
 public:
  PostgresServer() : dir_("corvane-pg") {
    ResolveUser();
    // The directory must be the server user's, and its socket path short enough for
    // sun_path (108 bytes), which a TMPDIR under /dev/shm or /tmp leaves room for.
    if (as_other_user_ && ::chown(dir_.path().c_str(), uid_, gid_) != 0) {
      throw std::runtime_error("cannot hand " + dir_.path().string() + " to the server's user");
    }
    ::chmod(dir_.path().c_str(), 0755);
    Run({std::string(kPostgresBinDir) + "/initdb", "-D", DataDir(), "-U",
         std::string(kPostgresSuperuser), "--auth=trust", "--no-sync", "--encoding=UTF8",
         "--locale=C"},
        as_other_user_, dir_.File("initdb.log"));
    Start();
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer() {
    try {
      Stop();
    } catch (...) {
      // A destructor never throws; Stop has already sent the signal it could.
    }
  }

  std::string SocketDir() const { return dir_.path().string(); }
  std::string DataDir() const { return dir_.File("data"); }

  // A URL for `database` as the superuser over the socket; the directory goes in `host`,
  // percent-encoded.
  std::string Url(std::string_view database) const {
    return "postgresql://" + std::string(kPostgresSuperuser) + "@/" + std::string(database) +
           "?host=" + PercentEncode(SocketDir());
  }

  // A fresh database named `name` (letters, digits and underscores); its URL.
  std::string CreateDatabase(std::string_view name) {
    Run({std::string(kPostgresBinDir) + "/createdb", "-h", SocketDir(), "-U",
         std::string(kPostgresSuperuser), std::string(name)},
        false, dir_.File("createdb.log"));
    return Url(name);
  }

  // Runs one SQL text through psql on `database` and returns what it printed, unaligned and
  // without headers: for looking behind the code under test.
  std::string Psql(std::string_view database, std::string_view sql) {
    const std::string out = dir_.File("psql.out");
    Run({std::string(kPostgresBinDir) + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
         "-h", SocketDir(), "-U", std::string(kPostgresSuperuser), "-d", std::string(database),
         "-c", std::string(sql)},
        false, out);
    return ReadFile(out);
  }

  void Start() {
    if (pid_ > 0) return;
    pid_ = Spawn({std::string(kPostgresBinDir) + "/postgres", "-D", DataDir(), "-c",
                  "listen_addresses=", "-c", "unix_socket_directories=" + SocketDir(), "-c",
                  "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off"},
                 as_other_user_, dir_.File("server.log"));
    // A bound for a loaded machine, not a measure: the server is ready in well under a second.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("postgres exited at start:\n" + ReadFile(dir_.File("server.log")));
      }
      if (Exit(RunStatus({std::string(kPostgresBinDir) + "/pg_isready", "-q", "-h", SocketDir()},
                         false, "/dev/null")) == 0) {
        break;
      }
      if (std::chrono::steady_clock::now() > give_up) {
        Stop();
        throw std::runtime_error("postgres did not become ready:\n" +
                                 ReadFile(dir_.File("server.log")));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (PostmasterPid() != pid_) {
      throw std::runtime_error("postmaster.pid names another process than the one started");
    }
  }

  // Fast shutdown: open sessions are ended with an administrator-shutdown error, which is
  // what a client sees when the server restarts under it.
  void Stop() {
    if (pid_ <= 0) return;
    const pid_t pid = PostmasterPid().value_or(pid_);
    ::kill(pid, SIGINT);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  void Restart() {
    Stop();
    Start();
  }

  bool Running() const { return pid_ > 0; }

  // A server that stops answering without closing anything, as a paused machine or a silent
  // network looks to its clients: SIGSTOP to the postmaster this object started and to every
  // process it forked (each session's backend is one). Thaw sends them SIGCONT.
  void Freeze() const { Signal(SIGSTOP); }
  void Thaw() const { Signal(SIGCONT); }

  // The first line of postmaster.pid, while the server runs.
  std::optional<pid_t> PostmasterPid() const {
    const std::filesystem::path file = std::filesystem::path(DataDir()) / "postmaster.pid";
    if (!std::filesystem::exists(file)) return std::nullopt;
    const std::string text = ReadFile(file);
    try {
      return static_cast<pid_t>(std::stol(text.substr(0, text.find('\n'))));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  std::string ServerLog() const { return ReadFile(dir_.File("server.log")); }

  static std::string PercentEncode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
      }
    }
    return out;
  }

 private:
  void ResolveUser() {
    if (::geteuid() != 0) return;
    as_other_user_ = true;
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) {
      if (Exit(RunStatus({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                          "corvane-pgtest"},
                         false, "/dev/null")) != 0) {
        throw std::runtime_error("no user `nobody` to run postgres as, and useradd failed");
      }
      user = ::getpwnam("corvane-pgtest");
      if (user == nullptr) throw std::runtime_error("useradd made no corvane-pgtest");
    }
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
  }

  // Under root, the command runs through setpriv with the server user's ids and no groups.
  std::vector<std::string> Command(std::vector<std::string> argv, bool as_other_user) const {
    if (!as_other_user) return argv;
    std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
  }

  pid_t Spawn(const std::vector<std::string>& argv, bool as_other_user,
              const std::string& output) const {
    const std::vector<std::string> full = Command(argv, as_other_user);
    std::vector<char*> args;
    for (const std::string& arg : full) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + full[0]);
    return pid;
  }

  int RunStatus(const std::vector<std::string>& argv, bool as_other_user,
                const std::string& output) const {
    const pid_t pid = Spawn(argv, as_other_user, output);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed for " + argv[0]);
    }
    return status;
  }

  static int Exit(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128; }

  // The postmaster first, so it forks nothing new while its children are signalled.
  void Signal(int signal) const {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    for (const pid_t child : Children()) ::kill(child, signal);
  }

  // Read from /proc: the fourth field of each process's stat line is its parent's pid.
  std::vector<pid_t> Children() const {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat;
      try {
        stat = ReadFile(entry.path() / "stat");
      } catch (const std::exception&) {
        continue;  // gone meanwhile
      }
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      pid_t parent = -1;
      char state = 0;
      if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid_) {
        children.push_back(static_cast<pid_t>(std::stol(name)));
      }
    }
    return children;
  }

  void Run(const std::vector<std::string>& argv, bool as_other_user,
           const std::string& output) const {
    std::filesystem::remove(output);
    if (Exit(RunStatus(argv, as_other_user, output)) != 0) {
      throw std::runtime_error(argv[0] + " failed:\n" + ReadFile(output));
    }
  }

  TempDir dir_;
  bool as_other_user_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
};

// One server for the whole test binary, started before the first test and stopped after the
// last. Without PostgreSQL installed the tests are skipped, except in CI, where they fail.
class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!PostgresInstalled()) {
      if (std::getenv("CI") != nullptr) {
        FAIL() << "PostgreSQL 15 is not installed (" << kPostgresBinDir
               << "/initdb); scripts/install-deps --test installs it";
      }
      GTEST_SKIP() << "PostgreSQL 15 is not installed (" << kPostgresBinDir
                   << "/initdb): skipping; scripts/install-deps --test installs it";
    }
    server_ = std::make_unique<PostgresServer>();
  }
  void TearDown() override { server_.reset(); }

  // Null while skipped.
  PostgresServer* server() const { return server_.get(); }

 private:
  std::unique_ptr<PostgresServer> server_;
};

}  // namespace corvane::test_support
