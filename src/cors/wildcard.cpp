// Patterns are compared with bare hosts, so a pattern written with a scheme or a port can
// never match: that is deliberate, not an oversight.
#include "cors/wildcard.h"

namespace corvane::cors {

// Decides whether a request's origin fits one of the stored host patterns. MatchOrigin tries them
// in order; matchPattern cuts the origin down to its host and hands a pattern with a star to
// wildcardMatch.
WildcardMatcher NewWildcardMatcher(std::vector<std::string> patterns) {
  return WildcardMatcher(std::move(patterns));
}

bool WildcardMatcher::MatchOrigin(std::string_view origin) const {
  for (const auto& pattern : patterns_) {
    if (matchPattern(origin, pattern)) return true;
  }
  return false;
}

bool matchPattern(std::string_view origin, std::string_view pattern) {
  std::string_view host = origin;
  if (host.starts_with("https://")) host.remove_prefix(8);
  if (host.starts_with("http://")) host.remove_prefix(7);
  // The last colon starts a port only when no bracket closes after it: "[::1]:80" becomes "[::1]",
  // while "[::1]" stays whole.
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host == pattern) return true;
  if (pattern.find('*') == std::string_view::npos) return false;
  return wildcardMatch(host, pattern);
}

bool wildcardMatch(std::string_view host, std::string_view pattern) {
  if (pattern.size() < 2 || !pattern.starts_with("*.")) return false;
  const std::string_view suffix = pattern.substr(2);
  // The dot before the suffix is required, so "badexample.com" fails "*.example.com";
  // "a.b.example.com" fails because its label "a.b" holds a dot.
  if (host.size() > suffix.size() && host.ends_with(suffix) &&
      host[host.size() - suffix.size() - 1] == '.') {
    const std::string_view label = host.substr(0, host.size() - suffix.size() - 1);
    return label.find('.') == std::string_view::npos;
  }
  return host == suffix;
}

}  // namespace corvane::cors
