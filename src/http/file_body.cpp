// Reading a file answer's body chunk by chunk, framing included.
#include "http/file_body.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "http/message.h"

namespace corvane::http {

bool ReadFileAt(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
  const std::size_t start = out.size();
  // Room is made up front so that pread writes straight into the string; start marks where the
  // caller's bytes end, and a failure cuts back to it.
  out.resize(start + length);
  std::uint64_t done = 0;
  while (done < length) {
    // pread may return fewer bytes than asked, so each pass continues at offset + done.
    const ssize_t n =
        ::pread(fd, out.data() + start + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // an error, or the file shrank under us
      out.resize(start);
      return false;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

FileBody::FileBody(UniqueFd fd, const ByteRange& range) : fd_(std::move(fd)) {
  Segment whole;
  whole.range = range;
  whole.from_file = true;
  segments_.push_back(std::move(whole));
  remaining_ = range.length();
}

FileBody::FileBody(UniqueFd fd, const std::vector<ByteRange>& parts, std::string_view boundary,
                   std::string_view type, std::uint64_t size)
    : fd_(std::move(fd)) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Segment header;
    AppendPartHeader(header.text, boundary, i == 0, type, parts[i], size);
    segments_.push_back(std::move(header));
    Segment data;
    data.range = parts[i];
    data.from_file = true;
    segments_.push_back(std::move(data));
  }
  Segment close;
  AppendCloseDelimiter(close.text, boundary);
  segments_.push_back(std::move(close));
  // Framing counts too, matching what ReadNext subtracts, so remaining_ reaches 0 just as the last
  // segment is used up.
  for (const Segment& segment : segments_) remaining_ += segment.length();
}

bool FileBody::ReadNext(std::string& out) {
  out.clear();
  std::uint64_t file_bytes = 0;
  // Only file data counts against kChunkBytes, so several small parts and their headers can share
  // one chunk. A single range of 100000 bytes comes out as 65536, then 34464.
  while (next_ < segments_.size() && file_bytes < kChunkBytes) {
    const Segment& segment = segments_[next_];
    const std::uint64_t left = segment.length() - consumed_;
    std::uint64_t taken = left;
    if (segment.from_file) {
      taken = std::min<std::uint64_t>(left, kChunkBytes - file_bytes);
      // Segments finished earlier in this call stay counted after a failure, so repeating the call
      // would skip their bytes.
      if (!ReadFileAt(fd_.get(), segment.range.first + consumed_, taken, out)) return false;
      file_bytes += taken;
    } else {
      out.append(segment.text, consumed_, taken);
    }
    consumed_ += taken;
    remaining_ -= taken;
    if (consumed_ == segment.length()) {
      ++next_;
      consumed_ = 0;
    }
  }
  return true;
}

bool ReadRestIntoBody(Response& response) {
  if (!response.file_body) return true;
  std::string chunk;
  // ReadNext clears its argument, hence the separate chunk. On failure the body keeps what was
  // appended so far and file_body stays set.
  while (response.file_body->remaining() > 0) {
    if (!response.file_body->ReadNext(chunk)) return false;
    response.body.append(chunk);
  }
  // The server sends file_body after body, so leaving it set would announce a second source for
  // bytes already copied.
  response.file_body.reset();
  return true;
}

}  // namespace corvane::http
