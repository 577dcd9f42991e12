// Header blocks that could frame a request two ways are refused; ordinary ones pass.
#include "http/request_guard.h"

#include <gtest/gtest.h>

namespace corvane::http {
namespace {

// Each block is a request line and its fields, without the empty line that ends a header block. A
// second length is refused even when it agrees with the first: "Content-Length: 5" and
// "content-length: 5" differ only in the letter case of the name, yet the row fails. A length
// beside Transfer-Encoding fails in either order, and the only coding that passes is a single
// "chunked" in any letter case.
TEST(CheckHeaderBlock, SmugglingShapes) {
  const struct {
    const char* what;
    const char* block;
    // True when CheckHeaderBlock must return a value; the reason given for a refusal is not
    // compared.
    bool ok;
  } cases[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: a\r\n", true},
      {"one length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n", true},
      {"chunked alone", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n", true},
      {"a value with a comma elsewhere", "GET / HTTP/1.1\r\nAccept: a, b\r\n", true},
      {"length twice, same value", "POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n",
       false},
      {"length list", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n", false},
      {"length and chunked",
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", false},
      {"chunked then length",
       "POST / HTTP/1.1\r\nTRANSFER-ENCODING: chunked\r\nContent-Length: 5\r\n", false},
      {"chunked in upper case", "POST / HTTP/1.1\r\nTransfer-Encoding: CHUNKED\r\n", true},
      {"gzip", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", false},
      {"chunked not last", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n", false},
      {"chunked twice in a list", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n",
       false},
      {"chunked twice in two fields",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
      {"obs-fold with a space", "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n", false},
      {"obs-fold with a tab", "GET / HTTP/1.1\r\nX-A: a\r\n\tb\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckHeaderBlock(c.block).has_value(), c.ok);
  }
}

}  // namespace
}  // namespace corvane::http
