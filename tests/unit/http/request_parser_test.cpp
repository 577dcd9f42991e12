// The front door without a socket: bytes to Request, with the server's own refusals.
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::http {
namespace {

TEST(ParseRequestBytes, BuildsTheRequest) {
  auto r = ParseRequestBytes(
      "POST /api/users/%37?x=1 HTTP/1.1\r\nHost: corvane.test\r\ncontent-type: application/json\r\n"
      "Cookie: a=1\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/api/users/7");
  EXPECT_EQ(r->raw_query, "x=1");
  EXPECT_EQ(r->host, "corvane.test");
  EXPECT_FALSE(r->headers.Has("Host"));
  EXPECT_EQ(r->headers.GetOr("Content-Type"), "application/json");
  EXPECT_EQ(r->body, "{}");
}

// Framed as a connection frames it: empty lines before the request are skipped, and the block
// ends at the first CR LF CR LF or LF LF, so what follows a LF LF is never read as headers.
TEST(ParseRequestBytes, FramesAsTheServerDoes) {
  auto r = ParseRequestBytes("\r\n\r\nGET /health HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->path, "/health");
  EXPECT_EQ(r->host, "t");

  const char* refused[] = {
      "GET /health HTTP/1.1\r\nHost: t\r\n\nGET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n",
      "GET /health HTTP/1.1\nHost: t\n\n",
      "GET /health HTTP/1.1\r\nHost: t\r\nX: a\n b\r\n\r\n",  // a fold that only bare LF shows
      "\n\nGET /health HTTP/1.1\r\nHost: t\r\n\r\n",
  };
  for (const char* bytes : refused) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(ParseRequestBytes(bytes).has_value());
  }
}

// Two limits, as at a connection: the framing refuses more than the limit without an end,
// and the parser holds the header fields (after the request line) to it.
TEST(ParseRequestBytes, HeaderLimit) {
  const std::size_t limit = 64;
  const std::string request_line = "GET /health HTTP/1.1\r\n";
  const std::string fields = "Host: t\r\nX: ";
  for (std::size_t size : {limit - 1, limit, limit + 1}) {
    SCOPED_TRACE(size);
    const std::string block = fields + std::string(size - fields.size() - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(block.size(), size);
    EXPECT_EQ(ParseRequestBytes(request_line + block, limit).has_value(), size <= limit);
  }
  for (std::size_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    auto r = ParseRequestBytes("\r\n" + std::string(size, 'a'), limit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(),
              size <= limit ? "incomplete header block" : "header block too large");
  }
}

// A field longer than the parser can hold is refused inside the block's limit, not thrown.
TEST(ParseRequestBytes, FieldTooLongToHold) {
  const std::string request_line = "GET /health HTTP/1.1\r\nHost: t\r\n";
  const std::string long_text(70000, 'a');
  for (const std::string& field : {"X-Long: " + long_text, "X-" + long_text + ": v"}) {
    SCOPED_TRACE(field.substr(0, 12));
    auto r = ParseRequestBytes(request_line + field + "\r\n\r\n");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "header field too large");
  }
}

TEST(ParseRequestBytes, Refusals) {
  const char* cases[] = {
      "GET / HTTP/1.1\r\n\r\n",                                         // no Host
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",                   // two Hosts
      "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",                           // bad escape
      "GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n b\r\n\r\n",                // obs-fold
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab",      // body cut short
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9999999\r\n\r\n",  // over the body limit
      "GET / HTTP/1.1\r\nHost: a\r\n",                                  // no end of headers
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(ParseRequestBytes(bytes).has_value());
  }
}

}  // namespace
}  // namespace corvane::http
