// Refuses request header blocks that two HTTP parsers could read differently (request
// smuggling through a proxy): obs-fold continuation lines, more than one Content-Length,
// a Content-Length list, Content-Length together with Transfer-Encoding, and any
// Transfer-Encoding other than one lone "chunked".
#pragma once

#include <string_view>

#include "common/error.h"

namespace corvane::http {

// `block` is the request line and header fields, up to and excluding the empty line.
Status CheckHeaderBlock(std::string_view block);

}  // namespace corvane::http
