// Conditional requests against the files, index pages and listings of the served tree.
#include "file_tree_fixture.h"

namespace corvane::http {
namespace {

using namespace std::string_literals;
using namespace test;

// Sends single conditional GET and POST requests to the fixture's file server and checks the
// status each validator header leads to, for a plain file, an index page, a listing and a file
// dated at the epoch. One table drives everything: a row's path, headers and method go through
// Serve, which builds a fresh request and server, so rows share only the tree on disk. Refused and
// not-modified answers are also checked for what they leave out.
class ConditionalRequestTest : public FileTreeTest {};

TEST_F(ConditionalRequestTest, ConditionalRequests) {
  // HTTP dates resolve to whole seconds while the fixture gives hello.txt an extra 900 ms. The
  // server must drop that fraction: comparing 05:06:07.9 with 05:06:07 would make the file look
  // newer than its own Last-Modified and turn the "same second" 304 into a 200.
  const std::string at = Date(kMtime);
  const std::string before = Date(kMtime - 1);
  const std::string after = Date(kMtime + 1);
  const struct {
    const char* name;
    const char* path;
    HeaderList headers;
    int status;
    // The default lets rows omit the method. It has to stay the last member, because rows are
    // positional.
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
    // The epoch rows hold only if a modification time of 0 turns date checks off. Compared
    // normally, 0 is earlier than the If-Modified-Since date and would give 304, and later than
    // -86400 and would give 412.
    const Response r = Serve(c.path, "", c.headers, c.method);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 304 || c.status == 412) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.headers.Has("Content-Type"));
    }
    // A 304 must still carry Last-Modified; for a 412 the test makes no demand either way.
    if (c.status == 304) {
      EXPECT_TRUE(r.headers.Has("Last-Modified"));
    }
  }
}

}  // namespace
}  // namespace corvane::http
