// Addresses the listener takes and refuses, and what it answers on loopback.
#include "metrics/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>

namespace corvane::metrics {
namespace {

// One request on a fresh connection, read to the end: the listener closes after each answer.
std::string Exchange(const std::string& address, std::string_view request) {
  const auto colon = address.rfind(':');
  int port = 0;
  std::from_chars(address.data() + colon + 1, address.data() + address.size(), port);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection comes back as text, so the caller's comparison fails and shows it instead
  // of an empty answer.
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    close(fd);
    return "(no connection)";
  }
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  // The loop ends only when the listener closes its side or the read fails, so a listener that
  // kept the connection open would hang the test here.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  close(fd);
  return answer;
}

TEST(Listener, RefusesMalformedAddresses) {
  // In turn: no colon, empty host, no port at all, empty port, port above 65535, a letter inside
  // the port, IPv6 without brackets, brackets without a port, empty brackets, negative port.
  for (const std::string_view address :
       {"9464", ":9464", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:94x4", "::1:9464",
        "[::1]", "[]:9464", "127.0.0.1:-1"}) {
    SCOPED_TRACE(address);
    const auto started = Listener::Start(address, [] { return std::string(); });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "invalid metrics address \"" + std::string(address) +
                                          "\": want host:port, such as 127.0.0.1:9464");
  }
}

TEST(Listener, ABusyPortIsTheError) {
  // Port 0 lets the kernel pick a free port, so tests never compete for a fixed one; Address()
  // then tells which port it was.
  auto first = Listener::Start("127.0.0.1:0", [] { return std::string(); });
  ASSERT_TRUE(first) << first.error().text();
  const std::string taken = (*first)->Address();
  // `first` must still be alive here, since it is what keeps the port taken.
  const auto second = Listener::Start(taken, [] { return std::string(); });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "listen tcp " + taken + ": bind: address already in use");
}

TEST(Listener, AnswersMetricsAndNothingElse) {
  auto listener = Listener::Start("127.0.0.1:0", [] { return std::string("up 1\n"); });
  ASSERT_TRUE(listener) << listener.error().text();
  const std::string address = (*listener)->Address();
  ASSERT_TRUE(address.starts_with("127.0.0.1:"));
  struct Case {
    std::string_view request;
    std::string answer;
  };
  // Content-Length is 5 for "up 1\n", the callback's whole text; below, 19 counts "404 page not
  // found" and its line feed. Change a body and its length must change too.
  const std::string metrics =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
      "Content-Length: 5\r\nConnection: close\r\n\r\n";
  const std::string missing =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 19\r\nConnection: close\r\n\r\n";
  // A query string doesn't affect the match, but a trailing slash makes another path. HEAD gets
  // the headers of GET, length 5 included, with no body, and a POST to the right path is answered
  // 404 like an unknown one.
  const Case cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", metrics + "up 1\n"},
      {"GET /metrics?name[]=up HTTP/1.1\r\n\r\n", metrics + "up 1\n"},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", metrics},
      {"GET / HTTP/1.1\r\n\r\n", missing + "404 page not found\n"},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", missing + "404 page not found\n"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", missing + "404 page not found\n"},
      {"GET /auth HTTP/1.0\r\n\r\n", missing + "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Exchange(address, c.request), c.answer);
  }
  // The request comes to 9030 bytes, nearly all of it one header value. Only the start of the
  // status line is compared, so the rest of the refusal may change freely.
  const std::string huge = "GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n";
  EXPECT_TRUE(Exchange(address, huge).starts_with("HTTP/1.1 431 "));
}

TEST(Listener, TakesIPv6Literals) {
  auto listener = Listener::Start("[::1]:0", [] { return std::string(); });
  // Only a loopback address that can't be assigned skips the test; any other failure to start
  // falls through to the assertion below.
  if (!listener && listener.error().text().find("cannot assign") != std::string::npos) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_TRUE(listener) << listener.error().text();
  EXPECT_TRUE((*listener)->Address().starts_with("[::1]:"));
}

// The start-up warning rests on this: the wildcard of either family, however it is written.
TEST(Listener, KnowsWhenItListensOnEveryAddress) {
  struct Case {
    std::string_view address;
    bool every;
  };
  const Case cases[] = {{"0.0.0.0:0", true},    {"0:0", true},
                        {"[::]:0", true},       {"[::ffff:0.0.0.0]:0", true},
                        {"127.0.0.1:0", false}, {"localhost:0", false},
                        {"[::1]:0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto listener = Listener::Start(c.address, [] { return std::string(); });
    // Only bracketed addresses may fail to start; an IPv4 one or localhost that fails is an error.
    if (!listener && c.address.starts_with('[')) continue;  // no IPv6 here
    ASSERT_TRUE(listener) << listener.error().text();
    EXPECT_EQ((*listener)->OnEveryAddress(), c.every);
  }
}

}  // namespace
}  // namespace corvane::metrics
