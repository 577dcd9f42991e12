// The static file handler over one directory: index files, listings, canonical-path
// redirects, content types, conditional and range requests.
#pragma once

#include <string>

#include "http/message.h"

namespace corvane::http {

class FileServer {
 public:
  // `root` is a directory path, relative to the working directory or absolute.
  explicit FileServer(std::string root);

  // Maps the request's (already cleaned) path under the root and answers it.
  Response Serve(const Request& request) const;

 private:
  std::string root_;
};

}  // namespace corvane::http
