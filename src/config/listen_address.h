// server.address: which interface the service listens on, checked before anything is opened.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::config {

// An IPv4 literal in dotted-quad form or an IPv6 literal, bare or in brackets as in a URL;
// returns it bare. Empty stays empty (every interface). Host names are refused: a name can
// resolve to several addresses, or to a different one after a restart.
Result<std::string> ParseListenAddress(std::string_view text);

}  // namespace corvane::config
