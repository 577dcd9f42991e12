// Parsing of the webhook address: a deliberately narrow subset of RFC 3986 absolute URLs.
#include "notify/webhook_url.h"

#include <arpa/inet.h>

#include <charconv>

#include "common/ascii.h"

namespace corvane::notify {
namespace {

constexpr std::string_view kSetting = "invalid notify.webhook_url: ";

// Pass fixed text only, never a piece of the input, because the message may be logged.
std::unexpected<Error> Refuse(std::string_view why) {
  return Fail(std::string(kSetting) + std::string(why), ErrorKind::kMismatch);
}

// Neither '%' nor non-ASCII bytes are accepted, so an internationalised name has to be given in
// its xn-- form.
bool IsHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Printable ASCII without space: anything else has to be percent-encoded already.
bool IsTargetByte(char c) { return c > 0x20 && c < 0x7f; }

// An IPv6 literal in brackets, as a URL and a Host header write it. Appends rather than
// `"[" + host + "]"`, on which gcc 12 at -O3 warns falsely (-Wrestrict).
std::string Bracketed(const std::string& host, bool ipv6) {
  std::string text;
  if (ipv6) text.push_back('[');
  text.append(host);
  if (ipv6) text.push_back(']');
  return text;
}

}  // namespace

Result<WebhookURL> WebhookURL::Parse(std::string_view text) {
  WebhookURL url;
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return Refuse("want an http:// or https:// URL");
  const std::string scheme = AsciiLower(text.substr(0, colon));
  if (scheme == "https") {
    url.tls_ = true;
  } else if (scheme != "http") {
    return Refuse("want an http:// or https:// URL");
  }
  std::string_view rest = text.substr(colon + 3);
  // The host may be followed directly by a query: "hooks.example?x=1" splits into "hooks.example"
  // and "?x=1". With no delimiter, the whole rest is the authority.
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // Looks at the authority alone, so an '@' in the path or query is still accepted.
  if (authority.find('@') != std::string_view::npos) {
    return Refuse("user info before the host is not supported");
  }
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    // The literal contains colons itself, so the port can be looked for only after the closing
    // bracket.
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return Refuse("unterminated IPv6 literal");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return Refuse("malformed host");
    if (!after.empty()) port = after.substr(1);
    in6_addr address{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) {
      return Refuse("malformed IPv6 literal");
    }
    url.ipv6_ = true;
    url.host_is_ip_ = true;
  } else {
    // An IPv6 address without brackets fails here: "::1" splits at its last colon, and the
    // remaining ":" is not a host byte.
    const std::size_t port_colon = authority.rfind(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
    for (const char c : host) {
      if (!IsHostByte(c)) return Refuse("malformed host");
    }
    in_addr address{};
    // Only a full dotted quad counts as an address; anything else is treated as a name, which the
    // client sends as SNI and checks in the certificate.
    url.host_is_ip_ = inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
  }
  if (host.empty()) return Refuse("no host");
  url.host_ = AsciiLower(host);

  url.port_ = url.tls_ ? 443 : 80;
  // The port view is empty for both "host" and "host:", so the trailing colon has to be tested on
  // the authority.
  if (authority.ends_with(':')) return Refuse("empty port");
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Refuses "80a", where parsing stops early, as well as 0 and 70000, so the narrowing cast
    // below loses nothing.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return Refuse("port must be a number from 1 to 65535");
    }
    url.port_ = static_cast<std::uint16_t>(value);
  }

  if (target.find('#') != std::string_view::npos)
    return Refuse("a fragment is not sent, remove it");
  for (const char c : target) {
    if (!IsTargetByte(c)) {
      return Refuse("path and query must be printable ASCII; percent-encode the rest");
    }
  }
  // Appends, not `"/" + ...`: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter.
  url.target_.clear();
  // A request target must start with a slash: an empty one becomes "/", and "?x=1" becomes
  // "/?x=1".
  if (target.empty() || target.front() == '?') url.target_.push_back('/');
  url.target_.append(target);
  return url;
}

std::string WebhookURL::HostHeader() const {
  std::string header = Bracketed(host_, ipv6_);
  // The default depends on the scheme: https on 443 gives the bare host, while http on 443 gives
  // "hooks.example:443".
  if (port_ != (tls_ ? 443 : 80)) {
    header += ':';
    header += std::to_string(port_);
  }
  return header;
}

// Unlike HostHeader, writes the port even when it is the scheme's default, and leaves out the
// target.
std::string WebhookURL::Receiver() const {
  std::string text = tls_ ? "https://" : "http://";
  text += Bracketed(host_, ipv6_);
  text += ':';
  text += std::to_string(port_);
  return text;
}

}  // namespace corvane::notify
