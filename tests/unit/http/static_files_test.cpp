// The file server over a small temporary tree: redirects, errors, types, and which answers
// are given on the I/O thread.
#include "file_tree_fixture.h"

#include <variant>

#include "http/file_body.h"
#include "http/response_writer.h"

namespace corvane::http {
namespace {

using namespace std::string_literals;
using namespace test;

// The empty subclass only gives these tests a suite name of their own; the tree under root_ comes
// from the shared fixture.
class StaticFilesTest : public FileTreeTest {};

// Flattens the fields into name and value pairs, so that two answers compare with one EXPECT_EQ
// that also notices a different order or a repeated field.
HeaderList FieldsOf(const Response& r) {
  HeaderList fields;
  for (const HeaderField& field : r.headers.fields()) fields.emplace_back(field.name, field.value);
  return fields;
}

// The expected locations are relative, so a client resolves them against the request path. /site
// becomes "site/" beside it, while in /hello.txt/ the trailing slash makes hello.txt count as a
// directory, hence "../hello.txt". A colon in a name is escaped, and so are CR and LF in the
// query, which would otherwise end the Location line and begin a new field.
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
    // A std::string and not a const char*, because the NUL row must keep its last byte. As a C
    // string it would end at "/hello.txt", which is an existing file and would answer 200. The
    // rows with ".." expect 404 because such a path stays inside the root: /../hello.txt is served
    // as /hello.txt in ServesFilesWithTheirTypes, so /../secret.txt can only name a file within
    // the tree, and there is none.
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
    // An error must not carry a file's date, or a client could take it for a dated version of the
    // file.
    EXPECT_FALSE(r.headers.Has("Last-Modified"));
  }
}

TEST_F(StaticFilesTest, UnreadableIsForbidden) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  fs::create_directories(root_ / "closed");
  // With no permission bits the directory can be neither listed nor searched. Nothing here creates
  // /closed/x, yet 403 is expected and not 404, because the lookup is refused before it can tell
  // whether the name exists.
  fs::permissions(root_ / "closed", fs::perms::none);
  for (const char* path : {"/locked.txt", "/closed/", "/closed/x"}) {
    SCOPED_TRACE(path);
    const Response r = Serve(path);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "403 Forbidden\n");
    EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(HeaderOr(r, "X-Content-Type-Options"), "nosniff");
  }
  // Without the owner's bits a recursive removal of the tree by an ordinary user could not open
  // this directory. The checks above are EXPECT and not ASSERT, so a failed one still reaches this
  // line.
  fs::permissions(root_ / "closed", fs::perms::owner_all);
}

TEST_F(StaticFilesTest, ServesFilesWithTheirTypes) {
  const struct {
    const char* path;
    const char* type;
    // The rows with NUL bytes need std::string and the s suffix; a plain literal would be cut at
    // the first NUL and the comparison would miss the rest.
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
    // A modification time of 0 counts as no date: /epoch.txt is served normally but must have no
    // Last-Modified, which shows as the "<absent>" marker.
    EXPECT_EQ(HeaderOr(r, "Last-Modified"), c.mtime > 0 ? Date(c.mtime) : "<absent>");
  }
}

TEST_F(StaticFilesTest, HeadAnswersLikeGet) {
  const Response get = Serve("/alphabet.txt", "", {{"Range", "bytes=0-1"}});
  const Response head = Serve("/alphabet.txt", "", {{"Range", "bytes=0-1"}}, "HEAD");
  EXPECT_EQ(get.status, 206);
  // Range is defined for GET only; HEAD describes the whole representation.
  EXPECT_EQ(head.status, 200);
  // The file server keeps the body in its Response even for HEAD, so a caller must not expect it
  // to be empty at this level.
  EXPECT_EQ(head.body, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(HeaderOr(head, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(HeaderOr(head, "Last-Modified"), Date(kMtime));
}

TEST_F(StaticFilesTest, SmallFilesAreAnsweredInlineAndTheRestDeferred) {
  // These two files sit on either side of the boundary: exactly kInlineBytes is still answered
  // inline, one byte more is deferred. The size of the file decides, not that of the answer, so
  // both the one-byte range and the 304 of past-limit.bin are deferred.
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
      {"unmodified large file",
       "/past-limit.bin",
       {{"If-Modified-Since", Date(kMtime)}},
       "GET",
       304,
       true},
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
    // This has to be an ASSERT, since std::get below throws when the outcome holds the other
    // alternative.
    ASSERT_EQ(std::holds_alternative<Deferred>(outcome), c.deferred);
    const Response answer =
        c.deferred ? std::get<Deferred>(outcome).run() : std::get<Response>(std::move(outcome));
    // The same request through Serve is the reference: inline or deferred, the status, fields and
    // body must come out alike.
    const Response want = Serve(c.path, "", c.headers, c.method);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(want.status, c.status);
    EXPECT_EQ(FieldsOf(answer), FieldsOf(want));
    EXPECT_EQ(answer.body, want.body);
  }
}

// A large file's answer carries one chunk and leaves the rest to be streamed; the head
// announces the whole length, and what follows adds up to the file.
TEST_F(StaticFilesTest, LargeFilesLeaveTheirRestToBeStreamed) {
  // The extra 7 bytes make the last chunk a partial one.
  std::string content(3 * FileBody::kChunkBytes + 7, 'x');
  // With nothing but x's, a chunk sent twice or out of order would still compare equal. The letter
  // varies with the offset: 'a' at 0, 'm' at 1000 (1000 % 26 is 12), 'y' at 2000.
  for (std::size_t i = 0; i < content.size(); i += 1000)
    content[i] = static_cast<char>('a' + i % 26);
  Write(root_ / "large.txt", content);
  const struct {
    const char* name;
    HeaderList headers;
    std::string method;
    int status;
    std::string body;
  } cases[] = {
      {"whole", {}, "GET", 200, content},
      {"HEAD", {}, "HEAD", 200, content},
      {"single range", {{"Range", "bytes=10-"}}, "GET", 206, content.substr(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.method = c.method;
    request.target = request.path = "/large.txt";
    for (const auto& [name, value] : c.headers) request.headers.Add(name, value);
    // The FileServer is a temporary that is gone after this statement, so the streaming below
    // relies on the Response alone.
    Response r = Resolve(FileServer(root_.string() + "/").ServeOrDefer(request));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body.substr(0, FileBody::kChunkBytes));
    ASSERT_NE(r.file_body, nullptr);
    // For the whole file 2 * kChunkBytes + 7 bytes remain. The range from byte 10 is 3 *
    // kChunkBytes - 3 long, so 2 * kChunkBytes - 3 remain. This has to be checked before
    // ReadRestIntoBody, which moves the rest into the body.
    EXPECT_EQ(r.file_body->remaining(), c.body.size() - FileBody::kChunkBytes);
    WireOptions options;
    options.head_request = c.method == "HEAD";
    const std::string head = SerializeHead(r, options);
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_TRUE(ReadRestIntoBody(r));
    EXPECT_EQ(r.body, c.body);
  }
}

// The file is opened when the answer is decided and read from that open file: size and time
// are those it had then. Renamed over, the old file is still sent; shortened, within the first
// chunk it is the 500 it was when files were read whole, beyond it the rest cannot be read.
TEST_F(StaticFilesTest, AFileChangedAfterOpeningIsReadAsOpened) {
  const std::string old_content(2 * FileBody::kChunkBytes + 1, 'o');
  Request request;  // outlives the Deferreds, as the server's does
  request.method = "GET";
  request.target = request.path = "/changing.txt";
  // Each call writes the file anew at full length, so the cases do not see each other's changes.
  // The server is a temporary here too, and the Deferred runs after it is gone.
  const auto deferred_for = [&]() {
    Write(root_ / "changing.txt", old_content);
    Outcome outcome = FileServer(root_.string() + "/").ServeOrDefer(request);
    EXPECT_TRUE(std::holds_alternative<Deferred>(outcome));
    return std::get<Deferred>(std::move(outcome));
  };

  Deferred renamed = deferred_for();
  Write(root_ / "replacement.txt", "new\n");
  // A rename only points the name at another file; the one already opened keeps its content, so
  // the old bytes are expected and not "new\n".
  fs::rename(root_ / "replacement.txt", root_ / "changing.txt");
  Response r = renamed.run();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(ReadRestIntoBody(r));
  EXPECT_EQ(r.body, old_content);

  Deferred shortened = deferred_for();
  // Unlike the rename, this cuts the opened file itself. Only 100 bytes are left, so the first
  // chunk comes up short while the status can still be changed.
  fs::resize_file(root_ / "changing.txt", 100);
  r = shortened.run();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Internal Server Error\n");
  EXPECT_EQ(r.file_body, nullptr);

  Deferred cut = deferred_for();
  // The first chunk can still be read in full, so the status is 200. After it kChunkBytes + 1
  // bytes are due but only 100 are there, and ReadRestIntoBody has to report failure.
  fs::resize_file(root_ / "changing.txt", FileBody::kChunkBytes + 100);
  r = cut.run();
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(ReadRestIntoBody(r));
}

}  // namespace
}  // namespace corvane::http
