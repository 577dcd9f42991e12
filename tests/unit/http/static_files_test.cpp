// The static file handler over a small temporary tree: redirects, errors, types, listings,
// conditional and range requests.
#include "http/static_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/handler.h"
#include "http/http_date.h"

namespace corvane::http {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::int64_t kMtime = 1614834367;            // Thu, 04 Mar 2021 05:06:07 GMT
constexpr std::int64_t kIndexMtime = kMtime + 100;     // site/index.html
constexpr std::int64_t kDocsMtime = kMtime + 50;       // the docs/ directory
constexpr std::uint64_t kBigSize = (64ULL << 20) + 1;  // one byte past the buffering limit

using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string Date(std::int64_t unix_seconds) {
  return FormatHTTPDate(std::chrono::system_clock::from_time_t(unix_seconds));
}

void SetMtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "corvane-static-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "web";
    fs::create_directories(root_ / "site");
    fs::create_directories(root_ / "docs" / "sub");

    Write(base_ / "secret.txt", "outside the root\n");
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

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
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
    return FileServer(root_.string() + "/").Serve(request);
  }

  // The request outlives the Outcome, as the server's does.
  Outcome ServeOrDefer(const Request& request) const {
    return FileServer(root_.string() + "/").ServeOrDefer(request);
  }

  fs::path base_;
  fs::path root_;
};

std::string HeaderOr(const Response& r, std::string_view name,
                     std::string_view absent = "<absent>") {
  return std::string(r.headers.Get(name).value_or(absent));
}

TEST_F(StaticFilesTest, RedirectsToCanonicalPaths) {
  const struct {
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"/index.html", "", "./"},
      {"/site/index.html", "a=1&b", "./?a=1&b"},
      {"/missing/index.html", "", "./"},  // decided before the file system is asked
      {"/site", "", "site/"},
      {"/site", "x=1", "site/?x=1"},
      {"/docs/sub", "", "sub/"},
      {"/docs/linked", "", "linked/"},
      {"/hello.txt/", "", "../hello.txt"},
      {"/hello.txt/", "q", "../hello.txt?q"},
      {"/docs/a<b&.txt/", "", "../a%3Cb&.txt"},
      {"/docs/a:b/", "", "../a%3Ab"},
      {"/index.html", "a\r\nSet-Cookie: x=1", "./?a%0D%0ASet-Cookie:%20x=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " ?" + c.query);
    const Response r = Serve(c.path, c.query);
    EXPECT_EQ(r.status, 301);
    EXPECT_EQ(HeaderOr(r, "Location"), c.location);
    EXPECT_EQ(r.body, "");
  }
}

TEST_F(StaticFilesTest, ErrorsArePlainText) {
  const struct {
    const char* name;
    std::string path;
    int status;
    const char* body;
  } cases[] = {
      {"missing", "/missing.txt", 404, "404 page not found\n"},
      {"below a file", "/hello.txt/more", 404, "404 page not found\n"},
      {"NUL in path", "/hello.txt\0"s, 404, "404 page not found\n"},
      {"escape with ..", "/../secret.txt", 404, "404 page not found\n"},
      {"escape without leading slash", "../secret.txt", 404, "404 page not found\n"},
      {"escape from a subdirectory", "/docs/../../secret.txt", 404, "404 page not found\n"},
      {"escape with many ..", "/docs/sub/../../../../../secret.txt", 404, "404 page not found\n"},
      {"symbolic link loop", "/loop", 500, "500 Internal Server Error\n"},
      {"too large to buffer", "/big.bin", 500, "500 Internal Server Error\n"},
      {"fifo is never read", "/fifo", 403, "403 Forbidden\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Serve(c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(HeaderOr(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(r.headers.Has("Last-Modified"));
  }
}

TEST_F(StaticFilesTest, UnreadableIsForbidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  fs::create_directories(root_ / "closed");
  fs::permissions(root_ / "closed", fs::perms::none);
  for (const char* path : {"/locked.txt", "/closed/", "/closed/x"}) {
    SCOPED_TRACE(path);
    const Response r = Serve(path);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "403 Forbidden\n");
    EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(HeaderOr(r, "X-Content-Type-Options"), "nosniff");
  }
  fs::permissions(root_ / "closed", fs::perms::owner_all);
}

TEST_F(StaticFilesTest, ServesFilesWithTheirTypes) {
  const struct {
    const char* path;
    const char* type;
    std::string body;
    std::int64_t mtime;
  } cases[] = {
      {"/hello.txt", "text/plain; charset=utf-8", "hello, world\n", kMtime},
      {"/style.CSS", "text/css; charset=utf-8", "body{}", kMtime},
      {"/page.htm", "text/html; charset=utf-8", "<p>x</p>", kMtime},
      {"/sniffed-html", "text/html; charset=utf-8", "\n  <!DOCTYPE html><title>t</title>", kMtime},
      {"/sniffed-png", "image/png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, kMtime},
      {"/sniffed-binary", "application/octet-stream", "\x00\x01\x02\x03"s, kMtime},
      {"/sniffed-text", "text/plain; charset=utf-8", "just words\n", kMtime},
      {"/empty.txt", "text/plain; charset=utf-8", "", kMtime},
      {"/.hidden", "text/plain; charset=utf-8", "dot file\n", kMtime},
      {"/link.txt", "text/plain; charset=utf-8", "hello, world\n", kMtime},
      {"/site/", "text/html; charset=utf-8", "<h1>site</h1>", kIndexMtime},
      {"/docs/linked/", "text/html; charset=utf-8", "<h1>site</h1>", kIndexMtime},
      {"/../hello.txt", "text/plain; charset=utf-8", "hello, world\n", kMtime},
      {"hello.txt", "text/plain; charset=utf-8", "hello, world\n", kMtime},
      {"/docs/../hello.txt", "text/plain; charset=utf-8", "hello, world\n", kMtime},
      {"/epoch.txt", "text/plain; charset=utf-8", "old\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Response r = Serve(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(HeaderOr(r, "Content-Type"), c.type);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(HeaderOr(r, "Accept-Ranges"), "bytes");
    EXPECT_EQ(HeaderOr(r, "Last-Modified"), c.mtime > 0 ? Date(c.mtime) : "<absent>");
  }
}

TEST_F(StaticFilesTest, HeadAnswersLikeGet) {
  const Response get = Serve("/alphabet.txt", "", {{"Range", "bytes=0-1"}});
  const Response head = Serve("/alphabet.txt", "", {{"Range", "bytes=0-1"}}, "HEAD");
  EXPECT_EQ(get.status, 206);
  // Range is defined for GET only; HEAD describes the whole representation.
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(HeaderOr(head, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(HeaderOr(head, "Last-Modified"), Date(kMtime));
}

struct Link {
  std::string href;
  std::string text;
  bool operator==(const Link&) const = default;
};

std::vector<Link> LinksOf(const std::string& html) {
  std::vector<Link> links;
  const std::string open = "<a href=\"";
  for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    at += open.size();
    const auto quote = html.find('"', at);
    const auto text_start = html.find('>', quote) + 1;
    const auto text_end = html.find("</a>", text_start);
    links.push_back({html.substr(at, quote - at), html.substr(text_start, text_end - text_start)});
  }
  return links;
}

TEST_F(StaticFilesTest, ListsDirectoryInByteOrder) {
  const Response r = Serve("/docs/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(HeaderOr(r, "Last-Modified"), Date(kDocsMtime));
  const std::vector<Link> want = {
      {".dot", ".dot"},
      {"B.txt", "B.txt"},
      {"a.txt", "a.txt"},
      {"a%3Ab", "a:b"},
      {"a%3Cb&amp;.txt", "a&lt;b&amp;.txt"},
      {"b.txt", "b.txt"},
      {"linked/", "linked/"},  // a symbolic link to a directory lists as one
      {"sub/", "sub/"},
  };
  EXPECT_EQ(LinksOf(r.body), want);
  EXPECT_EQ(r.body.find("a<b"), std::string::npos);
}

TEST_F(StaticFilesTest, ConditionalRequests) {
  const std::string at = Date(kMtime);
  const std::string before = Date(kMtime - 1);
  const std::string after = Date(kMtime + 1);
  const struct {
    const char* name;
    const char* path;
    HeaderList headers;
    int status;
    const char* method = "GET";
  } cases[] = {
      // clang-format off
      {"modified since: same second", "/hello.txt", {{"If-Modified-Since", at}}, 304},
      {"modified since: later", "/hello.txt", {{"If-Modified-Since", after}}, 304},
      {"modified since: earlier", "/hello.txt", {{"If-Modified-Since", before}}, 200},
      {"modified since: RFC 850 form", "/hello.txt",
       {{"If-Modified-Since", "Thursday, 04-Mar-21 05:06:07 GMT"}}, 304},
      {"modified since: asctime form", "/hello.txt",
       {{"If-Modified-Since", "Thu Mar  4 05:06:07 2021"}}, 304},
      {"modified since: unparseable", "/hello.txt", {{"If-Modified-Since", "yesterday"}}, 200},
      {"modified since: not for POST", "/hello.txt", {{"If-Modified-Since", at}}, 200, "POST"},
      {"unmodified since: earlier", "/hello.txt", {{"If-Unmodified-Since", before}}, 412},
      {"unmodified since: same second", "/hello.txt", {{"If-Unmodified-Since", at}}, 200},
      {"unmodified since: unparseable", "/hello.txt", {{"If-Unmodified-Since", "soon"}}, 200},
      {"match: star", "/hello.txt", {{"If-Match", "*"}}, 200},
      {"match: a tag never matches", "/hello.txt", {{"If-Match", "\"abc\""}}, 412},
      {"match: star wins over a tag", "/hello.txt", {{"If-Match", "\"abc\", *"}}, 200},
      {"match: a star inside quotes is a tag", "/hello.txt", {{"If-Match", "\"a,*,b\""}}, 412},
      {"match decides, unmodified-since skipped", "/hello.txt",
       {{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200},
      {"none match: star", "/hello.txt", {{"If-None-Match", "*"}}, 304},
      {"none match: star in a list", "/hello.txt", {{"If-None-Match", "\"x\", *"}}, 304},
      {"none match: star on POST", "/hello.txt", {{"If-None-Match", "*"}}, 412, "POST"},
      {"none match: a tag, modified-since skipped", "/hello.txt",
       {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", at}}, 200},
      {"unmodified-since fails before none-match", "/hello.txt",
       {{"If-Unmodified-Since", before}, {"If-None-Match", "*"}}, 412},
      {"index file uses its own time", "/site/", {{"If-Modified-Since", at}}, 200},
      {"index file not modified", "/site/", {{"If-Modified-Since", Date(kIndexMtime)}}, 304},
      {"listing not modified", "/docs/", {{"If-Modified-Since", Date(kDocsMtime)}}, 304},
      {"listing modified", "/docs/", {{"If-Modified-Since", Date(kDocsMtime - 1)}}, 200},
      {"epoch time skips modified-since", "/epoch.txt", {{"If-Modified-Since", at}}, 200},
      {"epoch time skips unmodified-since", "/epoch.txt",
       {{"If-Unmodified-Since", Date(-86400)}}, 200},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Response r = Serve(c.path, "", c.headers, c.method);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.headers.Has("Content-Type"));
    }
    if (c.status == 304) {
      EXPECT_TRUE(r.headers.Has("Last-Modified"));
    }
  }
}

TEST_F(StaticFilesTest, ByteRanges) {
  const std::string all = "abcdefghijklmnopqrstuvwxyz";
  const std::string refused = "416 Range Not Satisfiable\n";
  const std::string at = Date(kMtime);
  const std::string before = Date(kMtime - 1);
  const struct {
    const char* name;
    const char* range;
    const char* if_range;  // nullptr: not sent
    int status;
    std::string body;
    const char* content_range;  // nullptr: absent
  } cases[] = {
      // clang-format off
      {"first bytes", "bytes=0-4", nullptr, 206, "abcde", "bytes 0-4/26"},
      {"open-ended", "bytes=23-", nullptr, 206, "xyz", "bytes 23-25/26"},
      {"suffix", "bytes=-3", nullptr, 206, "xyz", "bytes 23-25/26"},
      {"last clamped to the size", "bytes=20-100", nullptr, 206, "uvwxyz", "bytes 20-25/26"},
      {"suffix longer than the file", "bytes=-100", nullptr, 206, all, "bytes 0-25/26"},
      {"huge numbers saturate", "bytes=25-99999999999999999999999", nullptr, 206, "z",
       "bytes 25-25/26"},
      {"unit case and whitespace", "Bytes= 2-3 ,", nullptr, 206, "cd", "bytes 2-3/26"},
      {"unsatisfiable ones skipped", "bytes=30-40, 0-1", nullptr, 206, "ab", "bytes 0-1/26"},
      {"start at the size", "bytes=26-", nullptr, 416, refused, "bytes */26"},
      {"none satisfiable", "bytes=30-40, 26-", nullptr, 416, refused, "bytes */26"},
      {"empty suffix", "bytes=-0", nullptr, 416, refused, "bytes */26"},
      {"last before first", "bytes=5-2", nullptr, 416, refused, "bytes */26"},
      {"not a range", "bytes=abc", nullptr, 416, refused, "bytes */26"},
      {"empty set", "bytes=", nullptr, 416, refused, "bytes */26"},
      {"blank inside a range", "bytes=0 - 4", nullptr, 416, refused, "bytes */26"},
      {"one bad range spoils the set", "bytes=0-1,x", nullptr, 416, refused, "bytes */26"},
      {"no unit", "0-4", nullptr, 416, refused, "bytes */26"},
      {"unknown unit ignored", "items=0-4", nullptr, 200, all, nullptr},
      {"overlaps beyond the size", "bytes=0-20,5-25", nullptr, 200, all, nullptr},
      {"the whole file twice", "bytes=0-,0-", nullptr, 200, all, nullptr},
      {"if-range: same date", "bytes=0-1", at.c_str(), 206, "ab", "bytes 0-1/26"},
      {"if-range: other date", "bytes=0-1", before.c_str(), 200, all, nullptr},
      {"if-range: entity tag", "bytes=0-1", "\"abc\"", 200, all, nullptr},
      {"if-range: unparseable", "bytes=0-1", "whenever", 200, all, nullptr},
      {"if-range fails before an unmet range", "bytes=99-", before.c_str(), 200, all, nullptr},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList headers = {{"Range", c.range}};
    if (c.if_range) headers.emplace_back("If-Range", c.if_range);
    const Response r = Serve("/alphabet.txt", "", headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(HeaderOr(r, "Content-Range"), c.content_range ? c.content_range : "<absent>");
    EXPECT_EQ(HeaderOr(r, "Accept-Ranges"), "bytes");
    if (c.status == 416) {
      EXPECT_EQ(HeaderOr(r, "X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(StaticFilesTest, RangesOfEmptyAndOversizedFiles) {
  const Response empty = Serve("/empty.txt", "", {{"Range", "bytes=0-5"}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_FALSE(empty.headers.Has("Content-Range"));

  // Only the slice is read, so a file too large to buffer whole still serves ranges.
  const Response slice = Serve("/big.bin", "", {{"Range", "bytes=1000-1003"}});
  EXPECT_EQ(slice.status, 206);
  EXPECT_EQ(slice.body, std::string(4, '\0'));
  EXPECT_EQ(HeaderOr(slice, "Content-Range"), "bytes 1000-1003/67108865");
}

struct Part {
  std::string content_type;
  std::string content_range;
  std::string data;
  bool operator==(const Part&) const = default;
};

// Reads a multipart/byteranges body strictly: CRLF framing, one header block per part,
// the close delimiter last and nothing after it.
std::optional<std::vector<Part>> ParseByteranges(const std::string& body,
                                                 const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  if (body.rfind(delimiter + "\r\n", 0) != 0) return std::nullopt;
  std::vector<Part> parts;
  std::size_t at = delimiter.size() + 2;
  while (true) {
    const auto headers_end = body.find("\r\n\r\n", at);
    if (headers_end == std::string::npos) return std::nullopt;
    Part part;
    for (std::size_t line = at; line < headers_end + 2;) {
      const auto eol = body.find("\r\n", line);
      const std::string field = body.substr(line, eol - line);
      const auto colon = field.find(": ");
      if (colon == std::string::npos) return std::nullopt;
      const std::string name = field.substr(0, colon);
      const std::string value = field.substr(colon + 2);
      if (name == "Content-Type") {
        part.content_type = value;
      } else if (name == "Content-Range") {
        part.content_range = value;
      } else {
        return std::nullopt;
      }
      line = eol + 2;
    }
    const auto data_start = headers_end + 4;
    const auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string::npos) return std::nullopt;
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
    if (body.compare(at, std::string::npos, "--\r\n") == 0) return parts;
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
  }
}

TEST_F(StaticFilesTest, SeveralRangesAreMultipart) {
  const Response r = Serve("/alphabet.txt", "", {{"Range", "bytes=0-2, 10-12,-2"}});
  ASSERT_EQ(r.status, 206);
  const std::string type = HeaderOr(r, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  EXPECT_FALSE(r.headers.Has("Content-Range"));

  const auto parts = ParseByteranges(r.body, boundary);
  ASSERT_TRUE(parts.has_value()) << r.body;
  const std::vector<Part> want = {
      {"text/plain; charset=utf-8", "bytes 0-2/26", "abc"},
      {"text/plain; charset=utf-8", "bytes 10-12/26", "klm"},
      {"text/plain; charset=utf-8", "bytes 24-25/26", "yz"},
  };
  EXPECT_EQ(*parts, want);

  const Response again = Serve("/alphabet.txt", "", {{"Range", "bytes=0-2, 10-12,-2"}});
  EXPECT_NE(HeaderOr(again, "Content-Type"), type) << "boundaries must not repeat";
}

TEST_F(StaticFilesTest, RootWithoutIndexIsListed) {
  const Response r = Serve("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/html; charset=utf-8");
  const auto links = LinksOf(r.body);
  EXPECT_NE(std::find(links.begin(), links.end(), Link{"site/", "site/"}), links.end());
  EXPECT_NE(std::find(links.begin(), links.end(), Link{".hidden", ".hidden"}), links.end());

  Write(root_ / "index.html", "<p>front</p>");
  const Response with_index = Serve("/");
  EXPECT_EQ(with_index.status, 200);
  EXPECT_EQ(with_index.body, "<p>front</p>");
}

HeaderList FieldsOf(const Response& r) {
  HeaderList fields;
  for (const HeaderField& field : r.headers.fields()) fields.emplace_back(field.name, field.value);
  return fields;
}

TEST_F(StaticFilesTest, SmallFilesAreAnsweredInlineAndTheRestDeferred) {
  Write(root_ / "at-limit.bin", std::string(FileServer::kInlineBytes, 'a'));
  Write(root_ / "past-limit.bin", std::string(FileServer::kInlineBytes + 1, 'b'));
  const struct {
    const char* name;
    std::string path;
    HeaderList headers;
    std::string method;
    int status;
    bool deferred;
  } cases[] = {
      {"small file", "/hello.txt", {}, "GET", 200, false},
      {"small file, HEAD", "/hello.txt", {}, "HEAD", 200, false},
      {"empty file", "/empty.txt", {}, "GET", 200, false},
      {"at the limit", "/at-limit.bin", {}, "GET", 200, false},
      {"one byte past the limit", "/past-limit.bin", {}, "GET", 200, true},
      {"a range of a large file", "/past-limit.bin", {{"Range", "bytes=0-0"}}, "GET", 206, true},
      {"unmodified large file", "/past-limit.bin", {{"If-Modified-Since", Date(kMtime)}}, "GET",
       304, true},
      {"too large to buffer", "/big.bin", {}, "GET", 500, true},
      {"small index file", "/site/", {}, "GET", 200, false},
      {"listing", "/docs/", {}, "GET", 200, true},
      {"root listing", "/", {}, "GET", 200, true},
      {"directory redirect", "/site", {}, "GET", 301, false},
      {"index redirect", "/site/index.html", {}, "GET", 301, false},
      {"missing", "/missing.txt", {}, "GET", 404, false},
      {"fifo", "/fifo", {}, "GET", 403, false},
      {"symbolic link loop", "/loop", {}, "GET", 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = c.method;
    request.target = c.path;
    request.path = c.path;
    for (const auto& [name, value] : c.headers) request.headers.Add(name, value);

    Outcome outcome = ServeOrDefer(request);
    ASSERT_EQ(std::holds_alternative<Deferred>(outcome), c.deferred);
    const Response answer =
        c.deferred ? std::get<Deferred>(outcome).run() : std::get<Response>(std::move(outcome));
    const Response want = Serve(c.path, "", c.headers, c.method);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(want.status, c.status);
    EXPECT_EQ(FieldsOf(answer), FieldsOf(want));
    EXPECT_EQ(answer.body, want.body);
  }
}

}  // namespace
}  // namespace corvane::http
