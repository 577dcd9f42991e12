// Redirect URI matching: exact for everyone, any port on a loopback URI for a public client
// only, and the plain account of a mismatch.
#include "oidc/redirect_uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::oidc {
namespace {

// Sets the client type and the URI list, the two things the matching tests vary; the id is the
// same throughout.
Client WithUris(bool is_public, std::vector<std::string> uris) {
  Client client;
  client.id = "app";
  client.is_public = is_public;
  client.redirect_uris = std::move(uris);
  return client;
}

TEST(RedirectUriMatches, ComparesExactlyButForLoopbackPorts) {
  // The loopback entry without a port is here to show that a confidential client gets no freedom
  // of port even when it registers such a URI.
  const Client confidential = WithUris(false, {"https://app.example.org/cb", "http://127.0.0.1/cb",
                                               "https://app.example.org/x?a=1"});
  // Each entry probes one side of the loopback rule: an IPv4 address, an IPv6 address with a
  // query, localhost with no path, a loopback URI whose port is fixed, and an ordinary https host,
  // which gets no exception.
  const Client native =
      WithUris(true, {"http://127.0.0.1/cb", "http://[::1]/cb?v=2", "http://localhost",
                      "http://127.0.0.1:5000/fixed", "https://app.example.org/cb"});
  struct Case {
    const Client* client;
    const char* received;
    bool matches;
  };
  const Case cases[] = {
      {&confidential, "https://app.example.org/cb", true},
      {&confidential, "https://app.example.org/cb/", false},
      {&confidential, "https://APP.example.org/cb", false},
      {&confidential, "https://app.example.org/cb?", false},
      {&confidential, "https://app.example.org:443/cb", false},
      {&confidential, "https://app.example.org/x?a=1", true},
      {&confidential, "https://app.example.org/x?a=1&b=2", false},
      {&confidential, "http://127.0.0.1/cb", true},
      {&confidential, "http://127.0.0.1:8080/cb", false},  // the exception is for native apps
      {&native, "http://127.0.0.1/cb", true},
      {&native, "http://127.0.0.1:8080/cb", true},
      {&native, "http://127.0.0.1:1/cb", true},
      {&native, "http://127.0.0.1:65535/cb", true},
      {&native, "http://127.0.0.1:65536/cb", false},
      {&native, "http://127.0.0.1:0/cb", false},
      {&native, "http://127.0.0.1:/cb", false},
      {&native, "http://127.0.0.1:80a/cb", false},
      {&native, "http://127.0.0.1:8080/cb/", false},
      {&native, "http://127.0.0.1:8080/other", false},
      {&native, "http://127.0.0.1:8080", false},
      {&native, "https://127.0.0.1:8080/cb", false},
      {&native, "http://127.0.0.2:8080/cb", false},
      {&native, "http://[::1]:49152/cb?v=2", true},
      {&native, "http://[::1]:49152/cb", false},
      {&native, "http://localhost:3000", true},
      {&native, "http://localhost:3000/", false},
      {&native, "http://localhost.evil.example:3000", false},
      {&native, "http://127.0.0.1:5000/fixed", true},
      {&native, "http://127.0.0.1:5001/fixed", false},  // registered with a port: that port
      {&native, "https://app.example.org:8443/cb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(RedirectUriMatches(*c.client, c.received), c.matches);
  }
}

TEST(DescribeRedirectUriMismatch, NamesTheClosestAndTheDifference) {
  // The entries overlap on purpose: two share a host and two share the path /cb, so the choice of
  // the closest one is put to the test as well as the wording.
  const std::vector<std::string> registered{
      "https://app.example.org/cb", "https://app.example.org/admin/cb?x=1", "http://127.0.0.1/cb"};
  struct Case {
    const char* received;
    const char* want;
  };
  // The closest entry depends on how the parts agree: a request for /admin with x=1 is held
  // against the admin entry, not the first one on the same host. With http and the registered
  // host, the entry with that host is named, not the loopback one with the same scheme. When no
  // part agrees, as in the ftp row, the first entry is named. Differences are listed as scheme,
  // host, port, path, query, fragment, and an absent port or query reads "none". User information
  // before the host is not one of these parts, so that row falls back to "in spelling".
  const Case cases[] = {
      {"https://app.example.org/cb/",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs in "
       "its path (a trailing slash)"},
      {"https://app.example.org/admin/cb/?x=1",
       "closest registered redirect URI: https://app.example.org/admin/cb?x=1; the received one "
       "differs in its path (a trailing slash)"},
      {"https://app.example.org/admin?x=1",
       "closest registered redirect URI: https://app.example.org/admin/cb?x=1; the received one "
       "differs in its path (/admin instead of /admin/cb)"},
      {"http://app.example.org/cb",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs in "
       "its scheme (http instead of https)"},
      {"https://app.example.org:8443/cb",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs in "
       "its port (8443 instead of none)"},
      {"https://evil.example/cb",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs in "
       "its host (evil.example instead of app.example.org)"},
      {"https://app.example.org/cb?next=/",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs in "
       "its query (next=/ instead of none)"},
      {"https://app.example.org/c#frag",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs in "
       "its path (/c instead of /cb) and its fragment (a redirect URI may not have one)"},
      {"http://127.0.0.1:9000/cb",
       "closest registered redirect URI: http://127.0.0.1/cb; the received one differs in its "
       "port (9000 instead of none)"},
      {"ftp://x:1/y?z",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs in "
       "its scheme (ftp instead of https), its host (x instead of app.example.org), its port (1 "
       "instead of none), its path (/y instead of /cb) and its query (z instead of none)"},
      {"https://me@app.example.org/cb",
       "closest registered redirect URI: https://app.example.org/cb; the received one differs "
       "from it in spelling"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(DescribeRedirectUriMismatch(registered, c.received), c.want);
  }
  // With nothing registered there is no closest entry to name, so a fixed sentence is returned.
  EXPECT_EQ(DescribeRedirectUriMismatch({}, "https://x/cb"), "no redirect URI is registered");
}

TEST(DescribeRedirectUriMismatch, CutsLongReceivedPartsShort) {
  const std::vector<std::string> registered{"https://app.example.org/cb"};
  // The path is 1001 characters long with its slash. The message keeps the first 64, the slash and
  // 63 letters, and adds "...", so a long request cannot swell the message.
  const std::string path = "/" + std::string(1000, 'p');
  EXPECT_EQ(DescribeRedirectUriMismatch(registered, "https://app.example.org" + path),
            "closest registered redirect URI: https://app.example.org/cb; the received one differs "
            "in its path (" +
                path.substr(0, 64) + "... instead of /cb)");
}

}  // namespace
}  // namespace corvane::oidc
