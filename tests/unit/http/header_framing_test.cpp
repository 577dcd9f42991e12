// Header-block framing as the server's connections apply it, read whole and in pieces.
#include "http/header_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::http {
namespace {

constexpr std::size_t kLimit = 1 << 20;

struct Case {
  const char* name;
  std::string data;
  Framing framing;
  std::size_t start;
  std::string block;  // kComplete only
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

const Case kCases[] = {
    {"CRLF", "GET / HTTP/1.1\r\nHost: t\r\n\r\nbody", Framing::kComplete, 0,
     "GET / HTTP/1.1\r\nHost: t\r\n"},
    {"bare LF", "GET / HTTP/1.1\nHost: t\n\nbody", Framing::kComplete, 0,
     "GET / HTTP/1.1\nHost: t\n"},
    {"CRLF lines, then LF", "GET / HTTP/1.1\r\nHost: t\r\n\nGET /x HTTP/1.1\r\n\r\n",
     Framing::kComplete, 0, "GET / HTTP/1.1\r\nHost: t\r\n"},
    {"LF lines, then CRLF: no end", "GET / HTTP/1.1\nHost: t\n\r\n", Framing::kNeedMore, 0, ""},
    {"LF LF before a later CRLF CRLF", "GET / HTTP/1.1\r\nA: 1\n\nB: 2\r\n\r\n", Framing::kComplete,
     0, "GET / HTTP/1.1\r\nA: 1\n"},
    {"leading CRLFs", "\r\n\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n", Framing::kComplete, 6,
     "GET / HTTP/1.1\r\nHost: t\r\n"},
    {"leading bare LFs are not skipped", "\n\nGET / HTTP/1.1\r\n\r\n", Framing::kComplete, 0, "\n"},
    {"only CRLFs", "\r\n\r\n", Framing::kNeedMore, 4, ""},
    {"a lone CR", "\r", Framing::kNeedMore, 0, ""},
    {"bare CR is no line end", "GET / HTTP/1.1\rHost: t\r\r", Framing::kNeedMore, 0, ""},
    {"empty", "", Framing::kNeedMore, 0, ""},
    {"no end at exactly the limit", "GET /" + Repeat('a', kLimit - 5), Framing::kNeedMore, 0, ""},
    {"no end one byte over the limit", "GET /" + Repeat('a', kLimit - 4), Framing::kTooLarge, 0,
     ""},
    {"no end one byte under the limit", "GET /" + Repeat('a', kLimit - 6), Framing::kNeedMore, 0,
     ""},
    {"leading CRLFs do not count", "\r\n\r\nGET /" + Repeat('a', kLimit - 5), Framing::kNeedMore, 4,
     ""},
    {"an end past the limit is still an end", "GET /" + Repeat('a', kLimit) + "\r\n\r\n",
     Framing::kComplete, 0, "GET /" + Repeat('a', kLimit) + "\r\n"},
};

void ExpectFrame(const Case& c, std::string_view data, const HeaderFrame& frame) {
  ASSERT_EQ(frame.framing, c.framing);
  EXPECT_EQ(frame.start, c.start);
  if (c.framing == Framing::kComplete) {
    EXPECT_EQ(frame.Block(data), c.block);
  }
}

TEST(FrameHeaderBlock, Whole) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectFrame(c, c.data, FrameHeaderBlock(c.data, kLimit));
  }
}

// As a connection reads: the bytes arrive in two pieces split at every offset, the dropped
// empty lines leave the buffer, and the search resumes where the last one stopped. The second
// call must see what a fresh call on the same bytes sees, and the first must not end early.
TEST(FrameHeaderBlock, SplitAtEveryByte) {
  for (const Case& c : kCases) {
    if (c.data.size() > 4096) continue;  // the limit cases: the split changes nothing there
    SCOPED_TRACE(c.name);
    for (std::size_t split = 0; split <= c.data.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      std::string buffer = c.data.substr(0, split);
      const HeaderFrame first = FrameHeaderBlock(buffer, kLimit);
      if (first.framing == Framing::kComplete) {
        ExpectFrame(c, buffer, first);
        continue;
      }
      ASSERT_EQ(first.framing, Framing::kNeedMore);
      buffer.erase(0, first.start);
      const std::size_t searched = buffer.size();
      buffer += c.data.substr(split);
      const HeaderFrame second = FrameHeaderBlock(buffer, kLimit, searched);
      const HeaderFrame fresh = FrameHeaderBlock(buffer, kLimit);
      EXPECT_EQ(second.framing, fresh.framing);
      EXPECT_EQ(second.start, fresh.start);
      EXPECT_EQ(second.end, fresh.end);
      EXPECT_EQ(first.start + second.start, c.start);
      if (c.framing == Framing::kComplete) {
        ASSERT_EQ(second.framing, Framing::kComplete);
        EXPECT_EQ(second.Block(buffer), c.block);
      } else {
        EXPECT_EQ(second.framing, c.framing);
      }
    }
  }
}

}  // namespace
}  // namespace corvane::http
