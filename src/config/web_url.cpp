// ParseWebUrl reads the authority by hand: the checks need only scheme, host and port, and a
// general URI parser would accept forms no browser sends.
#include "config/web_url.h"

#include <algorithm>

#include "common/ascii.h"

namespace corvane::config {
namespace {

// Splits an http or https URL into scheme, host, port and two flags, or refuses it with a reason.
// ParseWebUrl lowers the scheme and host and strips leading zeros from the port before storing
// them. Origin and OnLoopbackHost compare those strings exactly, so a WebUrl filled in any other
// way must keep the same form.
bool IsLoopbackIPv4(std::string_view host) {
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  int value = 0;
  std::size_t digits = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      value = 0;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      value = value * 10 + (c - '0');
      if (value > 255) return false;
      ++digits;
    } else {
      return false;
    }
  }
  // No dot follows the last part, so it is checked here: "127.0.1" ends with parts at 2 and
  // "127.0.0." with digits at 0, and both are refused.
  return digits > 0 && parts == 3;
}

// Upper case is left out because ParseWebUrl lowers the host before testing it.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
         c == '~' || c == '%';
}

}  // namespace

std::string WebUrl::Origin() const {
  std::string origin = scheme + "://" + host;
  const bool default_port =
      (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  if (!port.empty() && !default_port) origin += ":" + port;
  return origin;
}

bool WebUrl::OnLoopbackHost() const {
  return host == "localhost" || host == "[::1]" || IsLoopbackIPv4(host);
}

Result<WebUrl> ParseWebUrl(std::string_view text) {
  const auto refuse = [](std::string_view why) {
    return Fail(std::string(why), ErrorKind::kMismatch);
  };
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Where char is signed, a UTF-8 byte is negative and would count as a control character
        // without the cast.
        return byte <= 0x20 || byte == 0x7f;
      })) {
    return refuse("want no blank or control characters");
  }
  WebUrl url;
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return refuse("want an absolute http or https URL");
  url.scheme = AsciiLower(text.substr(0, separator));
  if (url.scheme != "http" && url.scheme != "https") {
    return refuse("want an absolute http or https URL");
  }
  std::string_view rest = text.substr(separator + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority_end != std::string_view::npos) {
    const std::string_view tail = rest.substr(authority_end);
    const std::size_t hash = tail.find('#');
    url.has_fragment = hash != std::string_view::npos;
    // A '?' after the '#' belongs to the fragment: "/cb#a?b" has a fragment and no query.
    url.has_query = tail.substr(0, hash).find('?') != std::string_view::npos;
  }
  // Tested before the split at the colon, so "user:pw@host" gets this reason and not one about its
  // port.
  if (authority.find('@') != std::string_view::npos) return refuse("want no user information");
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal has colons of its own, so its port is looked for only after the closing
  // bracket.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse("want a host");
    host = authority.substr(0, close + 1);
    const std::string_view inside = host.substr(1, host.size() - 2);
    const bool literal = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
      return HexValue(c) >= 0 || c == ':' || c == '.';
    });
    if (!literal) return refuse("want a host");
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return refuse("want a host");
    if (!after.empty()) port = after.substr(1);
    if (after == ":") return refuse("want a port from 1 to 65535");
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return refuse("want a port from 1 to 65535");
  }
  url.host = AsciiLower(host);
  if (url.host.empty() ||
      (!url.host.starts_with('[') && !std::all_of(url.host.begin(), url.host.end(), IsHostChar))) {
    return refuse("want a host");
  }
  if (!port.empty()) {
    unsigned value = 0;
    for (const char c : port) {
      // Testing value before it grows keeps it at 655359 or less, so a long run of digits cannot
      // overflow. A last digit that passes the limit, as in 65536, is caught after the loop.
      if (c < '0' || c > '9' || value > 65535) return refuse("want a port from 1 to 65535");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return refuse("want a port from 1 to 65535");
    url.port = std::to_string(value);  // "0443" is port 443 to a browser
  }
  return url;
}

}  // namespace corvane::config
