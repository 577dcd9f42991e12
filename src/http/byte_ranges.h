// Byte ranges (RFC 9110 section 14): a Range header resolved against a file's size, and the
// framing of the answer, one Content-Range or a multipart/byteranges body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::http {

// Many tiny ranges cost a part header each, so a long list can amplify a small file into a
// large answer even when the ranges add up to less than the file. Past this, send it whole.
inline constexpr std::size_t kMaxRanges = 64;

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

struct RangePlan {
  // kRefused covers both a malformed set and one that no range of it can satisfy: 416.
  enum Kind { kWhole, kRefused, kParts } kind = kWhole;
  std::vector<ByteRange> parts;
};

// The Range header's value (white space around it already trimmed) against a file of
// `size` bytes. kWhole for a unit other than bytes, an empty file, more than kMaxRanges
// ranges, or ranges that together exceed the file; the satisfiable ranges in request
// order otherwise.
RangePlan PlanRanges(std::string_view header, std::uint64_t size);

// "bytes 0-4/26" for a part; "bytes */26" for a 416 answer.
std::string ContentRange(const ByteRange& range, std::uint64_t size);
std::string UnsatisfiedContentRange(std::uint64_t size);

// A fresh boundary for a multipart/byteranges body.
std::string MultipartBoundary();

// Section 14.6: each part is framed by CRLF "--" boundary CRLF, its own header block and a
// blank line; the close delimiter adds "--". The part's data follows its header;
// `first` leaves out the CRLF that ends the previous part.
void AppendPartHeader(std::string& body, std::string_view boundary, bool first,
                      std::string_view type, const ByteRange& part, std::uint64_t size);
void AppendCloseDelimiter(std::string& body, std::string_view boundary);

}  // namespace corvane::http
