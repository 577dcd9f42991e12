// A small served tree in a temporary directory for the file server's tests: files of every
// kind (sniffed, empty, oversized and sparse, unreadable, links, a FIFO), an index page and
// a directory to list, each with a known modification time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/file_body.h"
#include "http/handler.h"
#include "http/http_date.h"
#include "http/static_files.h"
#include "support/test_support.h"

namespace corvane::http::test {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::int64_t kMtime = 1614834367;            // Thu, 04 Mar 2021 05:06:07 GMT
constexpr std::int64_t kIndexMtime = kMtime + 100;     // site/index.html
constexpr std::int64_t kDocsMtime = kMtime + 50;       // the docs/ directory
constexpr std::uint64_t kBigSize = (64ULL << 20) + 1;  // one byte past the buffering limit

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline std::string Date(std::int64_t unix_seconds) {
  return FormatHTTPDate(std::chrono::system_clock::from_time_t(unix_seconds));
}

inline void SetMtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base_.path() / "web";
    fs::create_directories(root_ / "site");
    fs::create_directories(root_ / "docs" / "sub");

    Write(base_.path() / "secret.txt", "outside the root\n");
    Write(root_ / "hello.txt", "hello, world\n");
    SetMtime(root_ / "hello.txt", kMtime, 900'000'000);  // sub-second part must not matter
    Write(root_ / "alphabet.txt", "abcdefghijklmnopqrstuvwxyz");
    Write(root_ / "style.CSS", "body{}");
    Write(root_ / "page.htm", "<p>x</p>");
    Write(root_ / "sniffed-html", "\n  <!DOCTYPE html><title>t</title>");
    Write(root_ / "sniffed-png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s);
    Write(root_ / "sniffed-binary", "\x00\x01\x02\x03"s);
    Write(root_ / "sniffed-text", "just words\n");
    Write(root_ / ".hidden", "dot file\n");
    Write(root_ / "empty.txt", "");
    Write(root_ / "epoch.txt", "old\n");
    SetMtime(root_ / "epoch.txt", 0);
    Write(root_ / "locked.txt", "no\n");
    fs::permissions(root_ / "locked.txt", fs::perms::none);
    fs::create_symlink("hello.txt", root_ / "link.txt");
    fs::create_symlink("loop", root_ / "loop");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
    {
      const int fd = ::open((root_ / "big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBigSize)), 0);  // sparse: costs no disk
      ::close(fd);
      SetMtime(root_ / "big.bin", kMtime);
    }

    Write(root_ / "site" / "index.html", "<h1>site</h1>");
    SetMtime(root_ / "site" / "index.html", kIndexMtime);
    Write(root_ / "site" / "other.txt", "other\n");

    for (const char* name : {"b.txt", "B.txt", "a.txt", "a:b", "a<b&.txt", ".dot"}) {
      Write(root_ / "docs" / name, "x");
    }
    Write(root_ / "docs" / "sub" / "x.txt", "x");
    fs::create_symlink("../site", root_ / "docs" / "linked");
    SetMtime(root_ / "docs", kDocsMtime);
    SetMtime(root_, kMtime);
  }

  static void Write(const fs::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    SetMtime(path, kMtime);
  }

  Response Serve(std::string path, std::string query = "", const HeaderList& headers = {},
                 std::string method = "GET") const {
    Request request;
    request.method = std::move(method);
    request.target = path + (query.empty() ? "" : "?" + query);
    request.path = std::move(path);
    request.raw_query = std::move(query);
    for (const auto& [name, value] : headers) request.headers.Add(name, value);
    Response response = FileServer(root_.string() + "/").Serve(request);
    ReadRest(response);
    return response;
  }

  // The request outlives the Outcome, as the server's does.
  Outcome ServeOrDefer(const Request& request) const {
    return Then(FileServer(root_.string() + "/").ServeOrDefer(request), ReadRest);
  }

  // What the server streams after the body, read into it, so that answers compare whole.
  static void ReadRest(Response& response) { EXPECT_TRUE(ReadRestIntoBody(response)); }

  // Holds the served root and, beside it, a file the server must not reach.
  test_support::TempDir base_{"corvane-static"};
  fs::path root_;
};

inline std::string HeaderOr(const Response& r, std::string_view name,
                            std::string_view absent = "<absent>") {
  return std::string(r.headers.Get(name).value_or(absent));
}

}  // namespace corvane::http::test
