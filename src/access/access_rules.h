// The access section compiled at start: which rule a forwarded request falls under, and
// whether a signed-in person may pass it. Matching allocates nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "access/revocations.h"
#include "common/error.h"
#include "config/config.h"

namespace corvane::access {

// What the proxy says the person asked for: host without its port, path without its query.
struct Target {
  std::string_view host;
  std::string_view path;
  std::string_view method;
};

enum class Verdict {
  kBypass,  // answer 200 without looking at the cookie
  kAllow,
  kDeny,
};

class AccessRules {
 public:
  // No rules at all: Configured() is false and /auth answers as it did without them.
  AccessRules() = default;
  // Checks every value; the error names the key and value ("invalid access.rules[1].hosts
  // ..."), as the other configuration errors do.
  static Result<AccessRules> Compile(const config::AccessConfig& settings);

  bool Configured() const { return configured_; }

  // Whether the rule the target falls under lets anybody through unsigned.
  bool Bypasses(const Target& target) const;
  // For a signed-in person (`groups` null when in none).
  Verdict Decide(const Target& target, std::string_view email, const UserGroups* groups) const;

 private:
  struct HostPattern {
    std::string name;  // lower case; for a wildcard the suffix, its leading dot included
    bool wildcard = false;
  };
  struct PathPattern {
    std::string path;  // for a prefix, without the trailing "/*"
    bool prefix = false;
  };
  struct Rule {
    std::vector<HostPattern> hosts;  // empty: any
    std::vector<PathPattern> paths;
    std::vector<std::string> methods;
    Verdict policy = Verdict::kAllow;  // kAllow: allowed only when someone in allow matches
    bool everyone = false;             // policy allow with no allow list
    std::vector<std::string> groups;
    std::vector<std::string> emails;
  };

  const Rule* Find(const Target& target) const;
  static bool Matches(const Rule& rule, const Target& target);

  bool configured_ = false;
  Verdict default_ = Verdict::kAllow;
  std::vector<Rule> rules_;
};

// The target as nginx, Caddy and Traefik forward it: X-Forwarded-Host, else the host of
// X-Original-URL, else `host`; X-Forwarded-Uri, else X-Original-URI, else the path of
// X-Original-URL; X-Forwarded-Method, else X-Original-Method, else `method`. The views point
// into the headers; a path that needs cleaning (dot segments, doubled slashes) is cleaned
// into `scratch`.
template <typename HeaderLookup>
Target ForwardedTarget(HeaderLookup header, std::string_view host, std::string_view method,
                       std::string& scratch);

// The pieces of ForwardedTarget that do not depend on the header type.
std::string_view HostOfURL(std::string_view url);
std::string_view PathOfURL(std::string_view url);
std::string_view WithoutPort(std::string_view host);
std::string_view WithoutQuery(std::string_view path);
std::string_view CleanedPath(std::string_view path, std::string& scratch);

template <typename HeaderLookup>
Target ForwardedTarget(HeaderLookup header, std::string_view host, std::string_view method,
                       std::string& scratch) {
  Target target;
  const std::string_view original_url = header("X-Original-URL");
  if (auto forwarded = header("X-Forwarded-Host"); !forwarded.empty()) {
    target.host = forwarded;
  } else if (auto from_url = HostOfURL(original_url); !from_url.empty()) {
    target.host = from_url;
  } else {
    target.host = host;
  }
  target.host = WithoutPort(target.host);
  std::string_view path = header("X-Forwarded-Uri");
  if (path.empty()) path = header("X-Original-URI");
  if (path.empty()) path = PathOfURL(original_url);
  target.path = CleanedPath(WithoutQuery(path), scratch);
  target.method = header("X-Forwarded-Method");
  if (target.method.empty()) target.method = header("X-Original-Method");
  if (target.method.empty()) target.method = method;
  return target;
}

}  // namespace corvane::access
