// An absolute http or https URL as the provider's settings judge one: the issuer and the
// clients' redirect URIs. Only what those checks need is kept.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::config {

struct WebUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::string port;    // decimal without leading zeros; empty when none is written
  bool has_query = false;
  bool has_fragment = false;

  // scheme://host[:port] as a browser sends it in Origin: the scheme's default port dropped.
  std::string Origin() const;
  // localhost, 127.0.0.0/8 or [::1]: a browser reaches it only on this machine.
  bool OnLoopbackHost() const;
};

// The URL's parts, or why it is none: no http:// or https:// (any letter case), an empty or
// malformed host, user information, a port outside 1 to 65535, a blank or control character.
Result<WebUrl> ParseWebUrl(std::string_view text);

}  // namespace corvane::config
