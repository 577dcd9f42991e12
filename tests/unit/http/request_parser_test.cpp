// The front door without a socket: bytes to Request, with the server's own refusals.
#include "http/request_parser.h"

#include <gtest/gtest.h>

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

TEST(ParseRequestBytes, Refusals) {
  const char* cases[] = {
      "GET / HTTP/1.1\r\n\r\n",                                  // no Host
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",            // two Hosts
      "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",                    // bad escape
      "GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n b\r\n\r\n",          // obs-fold
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nab",  // body cut short
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9999999\r\n\r\n",  // over the body limit
      "GET / HTTP/1.1\r\nHost: a\r\n",                           // no end of headers
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(ParseRequestBytes(bytes).has_value());
  }
}

}  // namespace
}  // namespace corvane::http
