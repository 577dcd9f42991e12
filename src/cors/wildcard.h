// Wildcard origin patterns: "*.example.com" admits example.com and its sub-domains one
// label deep, on any scheme and port.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::cors {

class WildcardMatcher {
 public:
  explicit WildcardMatcher(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

  // True when some pattern matches the origin, tried in order; false for no patterns.
  bool MatchOrigin(std::string_view origin) const;

 private:
  std::vector<std::string> patterns_;
};

WildcardMatcher NewWildcardMatcher(std::vector<std::string> patterns);

// The origin reduced to its host (scheme and port dropped, bracketed IPv6 kept whole), then
// compared with the pattern exactly, or by wildcardMatch when the pattern holds "*".
bool matchPattern(std::string_view origin, std::string_view pattern);

// "*.D" matches D itself and X.D where X holds no "."; byte for byte, letter case included.
bool wildcardMatch(std::string_view host, std::string_view pattern);

}  // namespace corvane::cors
