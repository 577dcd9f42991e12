// Canonical names and the multimap operations that requests and responses rely on.
#include "http/headers.h"

#include <gtest/gtest.h>

#include "common/ascii.h"
#include "http/response_writer.h"

namespace corvane::http {
namespace {

// Covers header storage and the bytes finally sent: names are brought to one canonical form, the
// field list is edited through case-insensitive names, and SerializeHead turns a response and its
// WireOptions into a status line and headers. The last test ties a predicate on header values to
// that serialized output.
TEST(CanonicalHeaderKey, Forms) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"content-type", "Content-Type"},
      {"X-AUTH-USER-ID", "X-Auth-User-Id"},
      {"x-auth-user-id", "X-Auth-User-Id"},
      {"accept", "Accept"},
      {"-x", "-X"},
      {"a--b", "A--B"},
      {"bad header", "bad header"},  // not a token: left as is
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want);
  }
}

TEST(Headers, AddSetGetDel) {
  Headers h;
  h.Add("vary", "Origin");
  h.Add("Content-Type", "text/plain");
  h.Add("VARY", "Accept");
  EXPECT_EQ(h.Values("Vary"), (std::vector<std::string_view>{"Origin", "Accept"}));
  EXPECT_EQ(h.Get("content-type"), "text/plain");
  // Set collapses both Vary fields into one, so three stored fields become two.
  h.Set("vary", "X");
  ASSERT_EQ(h.fields().size(), 2u);
  EXPECT_EQ(h.fields()[0].name, "Vary");  // Set keeps the first one's position
  EXPECT_EQ(h.fields()[0].value, "X");
  h.Del("CONTENT-TYPE");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(h.GetOr("Missing"), "");
}

TEST(SerializeHead, FramingAndInjectionSafety) {
  Response r;
  r.status = 200;
  // CR and LF each become a space, hence the two spaces in the expected line, and the would-be
  // Set-Cookie stays inside the value.
  r.headers.Set("X-Auth-User", "evil@example.com\r\nSet-Cookie: a=b");
  // The handler's framing headers are not passed on: 999 gives way to the body's real length, 5,
  // and the Connection value is dropped. The field whose name is not a token disappears as well.
  r.headers.Set("Content-Length", "999");
  r.headers.Set("Connection", "upgrade");
  r.headers.Add("Bad Name", "x");
  r.body = "hello";
  WireOptions o;
  o.date = "Mon, 21 Dec 2026 07:51:06 GMT";
  EXPECT_EQ(SerializeHead(r, o),
            "HTTP/1.1 200 OK\r\n"
            "X-Auth-User: evil@example.com  Set-Cookie: a=b\r\n"
            "Date: Mon, 21 Dec 2026 07:51:06 GMT\r\n"
            "Content-Length: 5\r\n"
            "\r\n");
}

// 204 and 304 get no Content-Length, whereas other empty responses state 0 so the client knows
// where they end. Persistence is spelled out only where it differs from the protocol's default:
// close when not keeping alive, keep-alive for an HTTP/1.0 request.
TEST(SerializeHead, ConnectionAndBodylessStatuses) {
  const struct {
    int status;
    bool keep_alive;
    bool http10;
    const char* want;
  } cases[] = {
      {204, true, false, "HTTP/1.1 204 No Content\r\n\r\n"},
      {304, true, false, "HTTP/1.1 304 Not Modified\r\n\r\n"},
      {405, true, false, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"},
      {401, false, false,
       "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {200, true, true, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Response r;
    r.status = c.status;
    WireOptions o;
    o.keep_alive = c.keep_alive;
    o.http10_request = c.http10;
    EXPECT_EQ(SerializeHead(r, o), c.want);
  }
}

// The predicate agrees with what a proxy reads from our bytes: the value as written, with the
// optional white space at its ends stripped, equals the value given exactly when it holds.
TEST(HeaderValueArrivesUnchanged, AgreesWithTheWireAfterProxyTrimming) {
  // The NUL case passes its length, 18, because the string would otherwise stop at the terminator.
  // "b\xC3\xBC" is split from "cher" since c is a hex digit and would be read as part of the
  // escape.
  const std::string values[] = {
      "admin@example.com",
      "",
      "admin@example.com ",
      " admin@example.com",
      "admin@example.com\t",
      "\tadmin@example.com",
      "ad\tmin@example.com",
      "ad min@example.com",
      "admin@example.com\r",
      "admin@example.com\n",
      "ad\x7Fmin@example.com",
      std::string("admin@example.com\0", 18),
      "ad\x1Fmin@example.com",
      "b\xC3\xBC"
      "cher@example.com",
      "admin@example.com\xC2\xA0",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(testing::PrintToString(value));
    Response r;
    r.status = 200;
    r.headers.Set("X-Auth-User", value);
    const std::string head = SerializeHead(r, WireOptions{});
    const std::string prefix = "HTTP/1.1 200 OK\r\nX-Auth-User: ";
    // With no date set, the tested field directly follows the status line. The assertion guards
    // the offset used to cut out the value below.
    ASSERT_EQ(head.substr(0, prefix.size()), prefix);
    const std::string line =
        head.substr(prefix.size(), head.find("\r\n", prefix.size()) - prefix.size());
    // Equality checks both directions: a value ending in a space must be reported as changed,
    // since trimming removes it, and the predicate may not reject a value that does arrive intact.
    EXPECT_EQ(HeaderValueArrivesUnchanged(value), TrimOws(line) == value);
  }
}

}  // namespace
}  // namespace corvane::http
