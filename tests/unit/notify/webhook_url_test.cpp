// The webhook address: what is accepted and how it is split, what is refused, and that
// neither an error nor Receiver() ever repeats the path or query.
#include "notify/webhook_url.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::notify {
namespace {

// Checks WebhookURL::Parse from both sides: addresses it must split into scheme, host, port and
// target, and addresses it must refuse with an exact text. The accepted rows also check the two
// strings built from the parts, HostHeader() for the request and Receiver() for naming the
// destination. Refusals share one prefix and one error kind, and none of their texts may contain
// the word secret that is planted in the paths.
TEST(WebhookURL, Accepted) {
  struct Case {
    const char* text;
    bool tls;
    // Lower-cased and without brackets: Push.Example becomes push.example and [::1] becomes ::1.
    const char* host;
    std::uint16_t port;
    // Path and query as one text that starts with a slash even when the address has none: no path
    // gives "/", and ?topic=x straight after the host gives /?topic=x.
    const char* target;
    // Leaves out the port when it is the scheme's default, even if it was written: http with :80
    // gives h.example, while :8443 stays. An IPv6 host gets its brackets back.
    const char* host_header;
    const char* receiver;
  };
  const Case cases[] = {
      {"https://hooks.example/services/T0/B0/secret", true, "hooks.example", 443,
       "/services/T0/B0/secret", "hooks.example", "https://hooks.example:443"},
      {"http://127.0.0.1:8099/hook?token=abc", false, "127.0.0.1", 8099, "/hook?token=abc",
       "127.0.0.1:8099", "http://127.0.0.1:8099"},
      {"HTTPS://Push.Example:8443", true, "push.example", 8443, "/", "push.example:8443",
       "https://push.example:8443"},
      {"http://push.example?topic=x", false, "push.example", 80, "/?topic=x", "push.example",
       "http://push.example:80"},
      {"http://[::1]:9000/t", false, "::1", 9000, "/t", "[::1]:9000", "http://[::1]:9000"},
      {"https://[2001:db8::1]/t", true, "2001:db8::1", 443, "/t", "[2001:db8::1]",
       "https://[2001:db8::1]:443"},
      {"http://h.example:80/a%20b", false, "h.example", 80, "/a%20b", "h.example",
       "http://h.example:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = WebhookURL::Parse(c.text);
    ASSERT_TRUE(url.has_value()) << url.error().text();
    EXPECT_EQ(url->tls(), c.tls);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->target(), c.target);
    EXPECT_EQ(url->HostHeader(), c.host_header);
    EXPECT_EQ(url->Receiver(), c.receiver);
  }
}

TEST(WebhookURL, HostIsIP) {
  EXPECT_TRUE(WebhookURL::Parse("https://192.0.2.1/x")->host_is_ip());
  EXPECT_TRUE(WebhookURL::Parse("https://[::1]/x")->host_is_ip());
  EXPECT_FALSE(WebhookURL::Parse("https://hooks.example/x")->host_is_ip());
}

TEST(WebhookURL, Refused) {
  struct Case {
    const char* text;
    // Only the part after the common prefix, which the loop puts in front.
    const char* want;
  };
  // One literal is split before cret because a hex escape takes in the hex digits that follow it,
  // and c is one.
  const Case cases[] = {
      {"", "want an http:// or https:// URL"},
      {"hooks.example/secret", "want an http:// or https:// URL"},
      {"ftp://hooks.example/secret", "want an http:// or https:// URL"},
      {"https:/hooks.example/secret", "want an http:// or https:// URL"},
      {"https:///secret", "no host"},
      {"https://user:pw@hooks.example/secret", "user info before the host is not supported"},
      {"https://hooks.example:/secret", "empty port"},
      {"https://hooks.example:0/secret", "port must be a number from 1 to 65535"},
      {"https://hooks.example:65536/secret", "port must be a number from 1 to 65535"},
      {"https://hooks.example:8x/secret", "port must be a number from 1 to 65535"},
      {"https://hooks example/secret", "malformed host"},
      {"https://hooks.example\r\nX: y/secret", "malformed host"},
      {"https://[::1/secret", "unterminated IPv6 literal"},
      {"https://[::g]/secret", "malformed IPv6 literal"},
      {"https://[::1]x/secret", "malformed host"},
      {"https://hooks.example/sec ret",
       "path and query must be printable ASCII; percent-encode "
       "the rest"},
      {"https://hooks.example/secret\n",
       "path and query must be printable ASCII; percent-encode "
       "the rest"},
      {"https://hooks.example/s\xc3\xa9"
       "cret",
       "path and query must be printable ASCII; "
       "percent-encode the rest"},
      {"https://hooks.example/secret#frag", "a fragment is not sent, remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = WebhookURL::Parse(c.text);
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().text(), std::string("invalid notify.webhook_url: ") + c.want);
    EXPECT_EQ(url.error().kind, ErrorKind::kMismatch);
    EXPECT_EQ(url.error().text().find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::notify
