// One request parsed from bytes exactly as the server reads it from a socket, for tests and
// fuzzing of the front door without a network.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"
#include "http/message.h"

namespace corvane::http {

// The server's header-block framing and checks, the HTTP/1.1 parser with the server's
// limits, then BuildRequest. The input must hold one complete request; bytes after it are
// ignored.
Result<Request> ParseRequestBytes(std::string_view bytes, std::size_t header_limit = 1 << 20,
                                  std::size_t body_limit = 1 << 20);

}  // namespace corvane::http
