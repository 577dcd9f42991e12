// The RFC 3986 reference parser: components of accepted references, and the offending
// offset of rejected ones.
#include "webauthn/uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::webauthn {
namespace {

using Opt = std::optional<std::string>;

TEST(ParseUriReference, SplitsAcceptedReferences) {
  const struct {
    const char* text;
    Opt scheme, userinfo, host, port;
    // Not optional, because a reference always has a path, even if it is empty.
    std::string path;
    Opt query, fragment;
  } kCases[] = {
      {"https://example.org", "https", {}, "example.org", {}, "", {}, {}},
      {"https://Example.ORG:8443/a/b?x=1&y=%2F#top",
       "https",
       {},
       "Example.ORG",
       "8443",
       "/a/b",
       "x=1&y=%2F",
       "top"},
      {"https://user:pw@example.org/", "https", "user:pw", "example.org", {}, "/", {}, {}},
      {"http://h:/", "http", {}, "h", "", "/", {}, {}},
      {"http://[::1]:8080", "http", {}, "[::1]", "8080", "", {}, {}},
      {"http://[2001:db8::7]/", "http", {}, "[2001:db8::7]", {}, "/", {}, {}},
      {"http://[::ffff:192.0.2.1]", "http", {}, "[::ffff:192.0.2.1]", {}, "", {}, {}},
      {"http://[1:2:3:4:5:6:7:8]", "http", {}, "[1:2:3:4:5:6:7:8]", {}, "", {}, {}},
      {"http://[v7.a:b]", "http", {}, "[v7.a:b]", {}, "", {}, {}},
      {"http://192.0.2.1", "http", {}, "192.0.2.1", {}, "", {}, {}},
      {"http://ex%41mple.org", "http", {}, "ex%41mple.org", {}, "", {}, {}},
      {"file:///etc/hosts", "file", {}, "", {}, "/etc/hosts", {}, {}},
      {"mailto:a@example.org", "mailto", {}, {}, {}, "a@example.org", {}, {}},
      {"urn:ietf:rfc:3986", "urn", {}, {}, {}, "ietf:rfc:3986", {}, {}},
      {"android:apk-key-hash:abc", "android", {}, {}, {}, "apk-key-hash:abc", {}, {}},
      {"a+b-c.d:x", "a+b-c.d", {}, {}, {}, "x", {}, {}},
      // Relative references; a bare host name is one.
      {"example.org", {}, {}, {}, {}, "example.org", {}, {}},
      {"login.example.org", {}, {}, {}, {}, "login.example.org", {}, {}},
      {"//example.org/x", {}, {}, "example.org", {}, "/x", {}, {}},
      {"/a:b", {}, {}, {}, {}, "/a:b", {}, {}},
      {"./a:b", {}, {}, {}, {}, "./a:b", {}, {}},
      {"?q#f", {}, {}, {}, {}, "", "q", "f"},
      {"", {}, {}, {}, {}, "", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto uri = ParseUriReference(c.text);
    // Must stop here on failure, as the comparisons below dereference the result.
    ASSERT_TRUE(uri.has_value()) << uri.error().text();
    EXPECT_EQ(uri->scheme, c.scheme);
    EXPECT_EQ(uri->userinfo, c.userinfo);
    EXPECT_EQ(uri->host, c.host);
    // The port is compared as text, so an empty one can be told from a missing one.
    EXPECT_EQ(uri->port, c.port);
    EXPECT_EQ(uri->path, c.path);
    EXPECT_EQ(uri->query, c.query);
    EXPECT_EQ(uri->fragment, c.fragment);
  }
}

TEST(ParseUriReference, RejectsWhatTheGrammarDoesNotAllow) {
  const struct {
    // A std::string, so that a row can hold a NUL byte: the length 12 keeps the one at offset 11,
    // where a C string would end.
    std::string text;
    const char* error;
  } kCases[] = {
      {"https://exa\tmple.org", "invalid URI: control character at offset 11"},
      {std::string("example.org\0", 12), "invalid URI: control character at offset 11"},
      {"https://example.org\x7f", "invalid URI: control character at offset 19"},
      {"https://exa mple.org", "invalid URI: space at offset 11"},
      {"https://b\xc3\xbc"
       "cher.de",
       "invalid URI: non-ASCII byte at offset 9"},
      {"https://example.org/%4", "invalid URI: malformed percent escape at offset 20"},
      {"https://example.org/%G1", "invalid URI: malformed percent escape at offset 20"},
      {"https://ex%zzample.org", "invalid URI: malformed percent escape at offset 10"},
      {"example.org?%", "invalid URI: malformed percent escape at offset 12"},
      {"1https://example.org", "invalid URI: scheme must start with a letter at offset 0"},
      {":foo", "invalid URI: scheme must start with a letter at offset 0"},
      {"ht_tp://example.org", "invalid URI: character '_' not allowed in scheme at offset 2"},
      {"https://example.org:80a", "invalid URI: non-digit in port at offset 22"},
      {"https://a:b:c", "invalid URI: non-digit in port at offset 10"},
      {"https://[::1", "invalid URI: unterminated IP literal at offset 8"},
      {"https://[::1]x", "invalid URI: unexpected character after IP literal at offset 13"},
      {"https://[1:2:3:4:5:6:7:8:9]", "invalid URI: malformed IP literal at offset 8"},
      {"https://[1::2::3]", "invalid URI: malformed IP literal at offset 8"},
      {"https://[12345::]", "invalid URI: malformed IP literal at offset 8"},
      {"https://[::256.0.0.1]", "invalid URI: malformed IP literal at offset 8"},
      {"https://[::01.0.0.1]", "invalid URI: malformed IP literal at offset 8"},
      {"https://[example.org]", "invalid URI: malformed IP literal at offset 8"},
      {"https://exa[mple.org", "invalid URI: character '[' not allowed in host at offset 11"},
      {"https://a@b@c", "invalid URI: character '@' not allowed in host at offset 11"},
      {"https://example.org/a<b", "invalid URI: character '<' not allowed in path at offset 21"},
      {"https://example.org/?a\"b",
       "invalid URI: character '\"' not allowed in query at offset 22"},
      {"https://example.org/#a#b",
       "invalid URI: character '#' not allowed in fragment at offset 22"},
      {"https://example.org\\x", "invalid URI: character '\\' not allowed in host at offset 19"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto uri = ParseUriReference(c.text);
    // error() may be read only once the parse is known to have failed.
    ASSERT_FALSE(uri.has_value());
    EXPECT_EQ(uri.error().kind, ErrorKind::kMalformed);
    // Comparing the whole text catches a rejection made for the wrong reason or at the wrong
    // place.
    EXPECT_EQ(uri.error().text(), c.error);
  }
}

}  // namespace
}  // namespace corvane::webauthn
