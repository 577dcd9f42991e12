// The static file handler over one directory: index files, listings, canonical-path
// redirects, content types, conditional and range requests.
#pragma once

#include <cstdint>
#include <string>

#include "http/handler.h"
#include "http/message.h"

namespace corvane::http {

class FileServer {
 public:
  // `root` is a directory path, relative to the working directory or absolute.
  explicit FileServer(std::string root);

  // Regular files up to this size are answered on the I/O thread. Reading and copying
  // 64 KiB from the page cache takes a few microseconds, far below the ~100 us a round trip
  // through the blocking pool costs, so the thread's other connections wait no longer than
  // for parsing and writing a request. Past it, the read grows with the size, and a large
  // file is the one least likely to be cached. The front end's files are all under 10 KiB.
  static constexpr std::uint64_t kInlineBytes = 64 * 1024;

  // Maps the request's (already cleaned) path under the root and answers it.
  Response Serve(const Request& request) const;

  // The same answer, but only where it is cheap: paths are resolved, and redirects, errors
  // and regular files up to kInlineBytes answered, at once; larger files and directory
  // listings (one stat per entry, however many there are) come back as a Deferred that
  // finishes with the file already open.
  Outcome ServeOrDefer(const Request& request) const;

 private:
  std::string root_;
};

}  // namespace corvane::http
