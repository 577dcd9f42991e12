// Redirect URI comparison and its explanation.
#include "oidc/redirect_uri.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>
#include <utility>
#include <vector>

#include "oidc/protocol_error.h"

namespace corvane::oidc {
namespace {

// Decides whether a redirect URI is accepted and, separately, words why it was not.
// RedirectUriMatches compares whole strings and turns to LoopbackMatches for public clients only.
// DescribeRedirectUriMismatch cuts the URIs with Split, lists their Differences and keeps the
// shortest list. Split serves the explanation alone, so its leniency cannot make a URI match.
// These hosts are compared as literal text, so "LOCALHOST" gets no port exception.
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"127.0.0.1", "[::1]", "localhost"};

// A URI cut where the components start, nothing decoded; enough to compare two URIs piece by
// piece, not a validator.
struct Parts {
  std::string_view scheme;
  std::string_view host;
  std::optional<std::string_view> port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Parts Split(std::string_view uri) {
  Parts parts;
  // The fragment goes first, because a '?' after the '#' belongs to the fragment and must not
  // start a query.
  if (const std::size_t hash = uri.find('#'); hash != std::string_view::npos) {
    parts.fragment = uri.substr(hash + 1);
    uri = uri.substr(0, hash);
  }
  if (const std::size_t question = uri.find('?'); question != std::string_view::npos) {
    parts.query = uri.substr(question + 1);
    uri = uri.substr(0, question);
  }
  // Without "://" the scheme and host stay empty and all that remains counts as the path, as with
  // "com.example.app:/cb".
  if (const std::size_t colon = uri.find("://"); colon != std::string_view::npos) {
    parts.scheme = uri.substr(0, colon);
    uri = uri.substr(colon + 3);
    const std::size_t slash = uri.find('/');
    std::string_view authority = uri.substr(0, slash);
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    // Colons inside an IPv6 literal are not port separators: in "[::1]" the last colon comes
    // before the bracket, so there is no port; in "[::1]:80" it comes after, and the port is 80.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      parts.port = authority.substr(port_colon + 1);
      authority = authority.substr(0, port_colon);
    }
    parts.host = authority;
  }
  parts.path = uri;
  return parts;
}

bool IsPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  // For an unsigned value from_chars takes no sign or leading space, and the check on `end`
  // refuses trailing text. Leading zeros pass: "00080" reads as 80.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size() && value >= 1 &&
         value <= 65535;
}

// "http://" host rest, with no port in `registered`.
bool LoopbackMatches(std::string_view registered, std::string_view received) {
  constexpr std::string_view kHttp = "http://";
  if (!registered.starts_with(kHttp) || !received.starts_with(kHttp)) return false;
  for (const std::string_view host : kLoopbackHosts) {
    const std::string_view after = registered.substr(kHttp.size());
    if (!after.starts_with(host)) continue;
    const std::string_view rest = after.substr(host.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?') continue;
    const std::string_view got = received.substr(kHttp.size());
    if (!got.starts_with(host) || got.size() <= host.size() || got[host.size()] != ':') {
      continue;
    }
    const std::string_view tail = got.substr(host.size() + 1);
    std::size_t digits = 0;
    while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
    if (IsPort(tail.substr(0, digits)) && tail.substr(digits) == rest) return true;
  }
  return false;
}

// Each received part is cut short: the URI came from anyone and may be 64 KiB long.
std::string Shown(std::optional<std::string_view> value) {
  return value ? Quote(*value) : std::string("none");
}

// Adds at most one entry per component, so the length of the list, 0 to 6, serves the caller as a
// distance.
std::vector<std::string> Differences(const Parts& want, const Parts& got) {
  std::vector<std::string> out;
  if (want.scheme != got.scheme) {
    out.push_back("its scheme (" + Quote(got.scheme) + " instead of " + std::string(want.scheme) +
                  ")");
  }
  if (want.host != got.host) {
    out.push_back("its host (" + Quote(got.host) + " instead of " + std::string(want.host) + ")");
  }
  if (want.port != got.port) {
    out.push_back("its port (" + Shown(got.port) + " instead of " + Shown(want.port) + ")");
  }
  if (want.path != got.path) {
    const std::string_view longer = want.path.size() > got.path.size() ? want.path : got.path;
    const std::string_view shorter = want.path.size() > got.path.size() ? got.path : want.path;
    // "/cb" against "/cb/" gets the short wording, since a lone slash is easily overlooked when
    // two paths are printed in full.
    if (longer.size() == shorter.size() + 1 && longer.back() == '/' &&
        longer.starts_with(shorter)) {
      out.emplace_back(got.path.size() > want.path.size() ? "its path (a trailing slash)"
                                                          : "its path (no trailing slash)");
    } else {
      out.push_back("its path (" + Quote(got.path) + " instead of " + std::string(want.path) + ")");
    }
  }
  if (want.query != got.query) {
    out.push_back("its query (" + Shown(got.query) + " instead of " + Shown(want.query) + ")");
  }
  // Reported whenever the received URI has a fragment, even if the registered one has the same.
  if (got.fragment) out.emplace_back("its fragment (a redirect URI may not have one)");
  return out;
}

}  // namespace

bool RedirectUriMatches(const Client& client, std::string_view received) {
  for (const std::string& registered : client.redirect_uris) {
    if (registered == received) return true;
    if (client.is_public && LoopbackMatches(registered, received)) return true;
  }
  return false;
}

std::string DescribeRedirectUriMismatch(std::span<const std::string> registered,
                                        std::string_view received) {
  if (registered.empty()) return "no redirect URI is registered";
  const Parts got = Split(received);
  const std::string* closest = nullptr;
  std::vector<std::string> fewest;
  for (const std::string& candidate : registered) {
    std::vector<std::string> differences = Differences(Split(candidate), got);
    // The strict comparison lets the earliest registered URI win a tie.
    if (closest == nullptr || differences.size() < fewest.size()) {
      closest = &candidate;
      fewest = std::move(differences);
    }
  }
  std::string text = "closest registered redirect URI: " + *closest;
  if (fewest.empty()) {
    // Only what the split does not see differs, such as an empty port or the letter case.
    text += "; the received one differs from it in spelling";
    return text;
  }
  text += "; the received one differs in ";
  for (std::size_t i = 0; i < fewest.size(); ++i) {
    // Three entries join as "a, b and c": only the last is preceded by " and ".
    if (i > 0) text += i + 1 == fewest.size() ? " and " : ", ";
    text += fewest[i];
  }
  return text;
}

}  // namespace corvane::oidc
