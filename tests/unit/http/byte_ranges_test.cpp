// Range requests against the served tree: single ranges, refusals, and multipart answers.
#include "file_tree_fixture.h"

#include <optional>

namespace corvane::http {
namespace {

using namespace std::string_literals;
using namespace test;

// Sends Range headers through the fixture's Serve and checks status, body and Content-Range
// together. A table covers requests that end in one slice, a refusal or the whole file; separate
// tests take the empty file, the very large one and several ranges at once. For the last,
// ParseByteranges turns the body back into Part values, using the boundary taken from the
// Content-Type header, so the answer is compared part by part and not as raw text.
class ByteRangesTest : public FileTreeTest {};

// The defaulted comparison covers all three members, so a part whose header was missing keeps an
// empty string and fails to match.
struct Part {
  std::string content_type;
  std::string content_range;
  std::string data;
  bool operator==(const Part&) const = default;
};

// Reads a multipart/byteranges body strictly: CRLF framing, one header block per part,
// the close delimiter last and nothing after it.
std::optional<std::vector<Part>> ParseByteranges(const std::string& body,
                                                 const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  // Searching backwards from position 0 can only match at the very start, so text before the first
  // delimiter is refused.
  if (body.rfind(delimiter + "\r\n", 0) != 0) return std::nullopt;
  std::vector<Part> parts;
  std::size_t at = delimiter.size() + 2;
  while (true) {
    const auto headers_end = body.find("\r\n\r\n", at);
    if (headers_end == std::string::npos) return std::nullopt;
    Part part;
    // The limit includes the CRLF that ends the last header line, so that line is found like the
    // others. With "A: 1" and "B: 2", headers_end is 10; line goes from 0 to 6 to 12, which is
    // headers_end + 2, and the loop stops.
    for (std::size_t line = at; line < headers_end + 2;) {
      const auto eol = body.find("\r\n", line);
      const std::string field = body.substr(line, eol - line);
      const auto colon = field.find(": ");
      if (colon == std::string::npos) return std::nullopt;
      const std::string name = field.substr(0, colon);
      const std::string value = field.substr(colon + 2);
      if (name == "Content-Type") {
        part.content_type = value;
      } else if (name == "Content-Range") {
        part.content_range = value;
      } else {
        // A part may carry no headers but these two.
        return std::nullopt;
      }
      line = eol + 2;
    }
    const auto data_start = headers_end + 4;
    // The CRLF before a delimiter belongs to the delimiter, not to the data, so it is searched for
    // along with it and left out of the part.
    const auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string::npos) return std::nullopt;
    part.data = body.substr(data_start, next - data_start);
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
    // Comparing through to the end of the body means that anything after the close delimiter fails
    // this test, and the next one refuses it.
    if (body.compare(at, std::string::npos, "--\r\n") == 0) return parts;
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
  }
}

TEST_F(ByteRangesTest, ByteRanges) {
  const std::string all = "abcdefghijklmnopqrstuvwxyz";
  const std::string refused = "416 Range Not Satisfiable\n";
  // Named variables because the table keeps their c_str() pointers, which must stay valid through
  // the loop. The second date is one second earlier, which shows that an If-Range date has to
  // match exactly for the range to count.
  const std::string at = Date(kMtime);
  const std::string before = Date(kMtime - 1);
  const struct {
    const char* name;
    // Positions are inclusive and count from 0, so "bytes=-3" of 26 bytes starts at 26 - 3 = 23
    // and gives 23-25. In the overlap case, 0-20 and 5-25 are 21 bytes each; their 42 exceed the
    // file's 26, so the whole file is sent with status 200.
    const char* range;
    const char* if_range;  // nullptr: not sent
    int status;
    std::string body;
    const char* content_range;  // nullptr: absent
  } cases[] = {
      // clang-format off
      {"first bytes", "bytes=0-4", nullptr, 206, "abcde", "bytes 0-4/26"},
      {"open-ended", "bytes=23-", nullptr, 206, "xyz", "bytes 23-25/26"},
      {"suffix", "bytes=-3", nullptr, 206, "xyz", "bytes 23-25/26"},
      {"last clamped to the size", "bytes=20-100", nullptr, 206, "uvwxyz", "bytes 20-25/26"},
      {"suffix longer than the file", "bytes=-100", nullptr, 206, all, "bytes 0-25/26"},
      {"huge numbers saturate", "bytes=25-99999999999999999999999", nullptr, 206, "z",
       "bytes 25-25/26"},
      {"unit case and whitespace", "Bytes= 2-3 ,", nullptr, 206, "cd", "bytes 2-3/26"},
      {"unsatisfiable ones skipped", "bytes=30-40, 0-1", nullptr, 206, "ab", "bytes 0-1/26"},
      {"start at the size", "bytes=26-", nullptr, 416, refused, "bytes */26"},
      {"none satisfiable", "bytes=30-40, 26-", nullptr, 416, refused, "bytes */26"},
      {"empty suffix", "bytes=-0", nullptr, 416, refused, "bytes */26"},
      {"last before first", "bytes=5-2", nullptr, 416, refused, "bytes */26"},
      {"not a range", "bytes=abc", nullptr, 416, refused, "bytes */26"},
      {"empty set", "bytes=", nullptr, 416, refused, "bytes */26"},
      {"blank inside a range", "bytes=0 - 4", nullptr, 416, refused, "bytes */26"},
      {"one bad range spoils the set", "bytes=0-1,x", nullptr, 416, refused, "bytes */26"},
      {"no unit", "0-4", nullptr, 416, refused, "bytes */26"},
      {"unknown unit ignored", "items=0-4", nullptr, 200, all, nullptr},
      {"overlaps beyond the size", "bytes=0-20,5-25", nullptr, 200, all, nullptr},
      {"the whole file twice", "bytes=0-,0-", nullptr, 200, all, nullptr},
      {"if-range: same date", "bytes=0-1", at.c_str(), 206, "ab", "bytes 0-1/26"},
      {"if-range: other date", "bytes=0-1", before.c_str(), 200, all, nullptr},
      {"if-range: entity tag", "bytes=0-1", "\"abc\"", 200, all, nullptr},
      {"if-range: unparseable", "bytes=0-1", "whenever", 200, all, nullptr},
      {"if-range fails before an unmet range", "bytes=99-", before.c_str(), 200, all, nullptr},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList headers = {{"Range", c.range}};
    if (c.if_range) headers.emplace_back("If-Range", c.if_range);
    const Response r = Serve("/alphabet.txt", "", headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // HeaderOr yields "<absent>" for a header that was not sent, so a null in the table demands
    // its absence.
    EXPECT_EQ(HeaderOr(r, "Content-Range"), c.content_range ? c.content_range : "<absent>");
    EXPECT_EQ(HeaderOr(r, "Accept-Ranges"), "bytes");
    if (c.status == 416) {
      EXPECT_EQ(HeaderOr(r, "X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(ByteRangesTest, RangesOfEmptyAndOversizedFiles) {
  // No byte of an empty file can be selected, yet the answer is an ordinary 200 and not the 416
  // that a start at the end of the 26-byte file gets.
  const Response empty = Serve("/empty.txt", "", {{"Range", "bytes=0-5"}});
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
  EXPECT_FALSE(empty.headers.Has("Content-Range"));

  // Only the slice is read, so a file too large to buffer whole still serves ranges.
  const Response slice = Serve("/big.bin", "", {{"Range", "bytes=1000-1003"}});
  EXPECT_EQ(slice.status, 206);
  EXPECT_EQ(slice.body, std::string(4, '\0'));
  // The total is 64 MiB plus one byte, and 1000-1003 includes both ends, hence four bytes.
  EXPECT_EQ(HeaderOr(slice, "Content-Range"), "bytes 1000-1003/67108865");
}

TEST_F(ByteRangesTest, SeveralRangesAreMultipart) {
  // The suffix is resolved against the size like a single range: the last 2 of 26 bytes are 24-25.
  // The blank after the first comma is accepted.
  const Response r = Serve("/alphabet.txt", "", {{"Range", "bytes=0-2, 10-12,-2"}});
  ASSERT_EQ(r.status, 206);
  const std::string type = HeaderOr(r, "Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
  const std::string boundary = type.substr(prefix.size());
  ASSERT_FALSE(boundary.empty());
  // With several ranges, each part states its own position, so the response as a whole has none.
  EXPECT_FALSE(r.headers.Has("Content-Range"));

  const auto parts = ParseByteranges(r.body, boundary);
  ASSERT_TRUE(parts.has_value()) << r.body;
  const std::vector<Part> want = {
      {"text/plain; charset=utf-8", "bytes 0-2/26", "abc"},
      {"text/plain; charset=utf-8", "bytes 10-12/26", "klm"},
      {"text/plain; charset=utf-8", "bytes 24-25/26", "yz"},
  };
  EXPECT_EQ(*parts, want);

  // The same request again: the type contains the boundary, so differing types mean that a new
  // boundary was chosen.
  const Response again = Serve("/alphabet.txt", "", {{"Range", "bytes=0-2, 10-12,-2"}});
  EXPECT_NE(HeaderOr(again, "Content-Type"), type) << "boundaries must not repeat";
}

}  // namespace
}  // namespace corvane::http
