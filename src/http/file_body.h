// FileBody: a response body read from an open file in bounded chunks, one byte range or
// several framed as multipart/byteranges, so that an answer's memory does not grow with the
// file it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "http/byte_ranges.h"

namespace corvane::http {

struct Response;

class FileBody {
 public:
  // The most file data one chunk holds: a download costs this much memory, however large.
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  // `range` of the file, as a whole file or a single range is sent.
  FileBody(UniqueFd fd, const ByteRange& range);
  // The ranges of a file of `size` bytes, each after its part header, with the close
  // delimiter at the end: the multipart/byteranges body of `boundary`.
  FileBody(UniqueFd fd, const std::vector<ByteRange>& parts, std::string_view boundary,
           std::string_view type, std::uint64_t size);

  // Bytes still to come, framing included.
  std::uint64_t remaining() const { return remaining_; }

  // Replaces `out` with the next bytes: up to kChunkBytes of file data and the framing
  // around it. False where the file ends early or a read fails; the body cannot be completed.
  bool ReadNext(std::string& out);

 private:
  // A stretch of the body: literal framing text, or a range of the file.
  struct Segment {
    std::string text;
    ByteRange range;
    bool from_file = false;
    std::uint64_t length() const { return from_file ? range.length() : text.size(); }
  };

  UniqueFd fd_;
  std::vector<Segment> segments_;
  std::size_t next_ = 0;        // the segment being read
  std::uint64_t consumed_ = 0;  // bytes of it already read
  std::uint64_t remaining_ = 0;
};

// Appends `length` bytes of the file from `offset` to `out`. False on a read error, or where
// the file holds fewer bytes than that.
bool ReadFileAt(int fd, std::uint64_t offset, std::uint64_t length, std::string& out);

// Reads the rest of a response's file body into its string body: for callers with no write
// loop to stream it (tests, the fuzzer). False where the file could not be read to the end.
bool ReadRestIntoBody(Response& response);

}  // namespace corvane::http
