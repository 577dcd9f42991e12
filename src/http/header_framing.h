// Where a request's header block lies in the bytes read so far: the one framing that the
// server's connections and the socket-free request parser both apply before any HTTP parser
// sees the bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::http {

enum class Framing {
  kComplete,  // the block is [start, end); its empty line follows
  kNeedMore,  // no end yet: read more, drop `start` bytes, and call again
  kTooLarge,  // no end within the limit
};

struct HeaderFrame {
  Framing framing = Framing::kNeedMore;
  std::size_t start = 0;  // CR LF pairs before the request line, which a server ignores
  std::size_t end = 0;    // kComplete: one past the last header line's line end

  std::string_view Block(std::string_view data) const { return data.substr(start, end - start); }
};

// The block ends at the first CR LF CR LF or LF LF, whichever comes first: a bare LF ends a
// line as a client may send it, and the HTTP parser decides afterwards whether it takes such
// a line. Without an end, more than `limit` bytes after `start` are too large.
//
// `searched` lets a caller that reads in pieces avoid searching again what it has searched:
// pass the size `data` had (after dropping `start`) when the last call said kNeedMore.
HeaderFrame FrameHeaderBlock(std::string_view data, std::size_t limit, std::size_t searched = 0);

}  // namespace corvane::http
