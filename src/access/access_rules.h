// The access section compiled at start: which rule a forwarded request falls under, and
// whether a signed-in person may pass it. Matching allocates nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "access/access_snapshot.h"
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
  struct Rule;

 public:
  // No rules at all: Configured() is false and /auth answers as it did without them.
  AccessRules() = default;
  // Checks every value; the error names the key and value ("invalid access.rules[1].hosts
  // ..."), as the other configuration errors do.
  static Result<AccessRules> Compile(const config::AccessConfig& settings);

  bool Configured() const { return configured_; }
  std::size_t RuleCount() const { return rules_.size(); }
  bool DeniesByDefault() const { return default_ == Verdict::kDeny; }

  // The rules a target falls under, found once per check: one for a plain path, one per
  // reading (path_readings.h) for a path an application may read otherwise. Null stands for
  // no rule: the default applies.
  class Match {
   private:
    friend class AccessRules;
    const Rule* rule_ = nullptr;
    std::vector<const Rule*> other_readings_;  // stays empty, and unallocated, for most paths
    bool unreadable_ = false;                  // too long to read every way: refused
  };
  Match Find(const Target& target) const;

  // Whether the rules let anybody through unsigned: only when every reading is bypassed.
  bool Bypasses(const Match& match) const;
  // For a signed-in person (`groups` null when in none): allowed only where every reading
  // of the path allows, so the strictest rule among them decides.
  Verdict Decide(const Match& match, std::string_view email, const UserGroups* groups) const;

  bool Bypasses(const Target& target) const { return Bypasses(Find(target)); }
  Verdict Decide(const Target& target, std::string_view email, const UserGroups* groups) const {
    return Decide(Find(target), email, groups);
  }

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

  static bool Matches(const Rule& rule, const Target& target);
  const Rule* FirstMatch(const Target& target) const;
  Verdict DecideOne(const Rule* rule, std::string_view email, const UserGroups* groups) const;

  bool configured_ = false;
  bool has_paths_ = false;  // without path rules every reading falls under the same rule
  Verdict default_ = Verdict::kAllow;
  std::vector<Rule> rules_;
};

// The target as nginx, Caddy and Traefik forward it: X-Forwarded-Host, else the host of
// X-Original-URL, else `host`; X-Forwarded-Uri, else X-Original-URI, else the path of
// X-Original-URL; X-Forwarded-Method, else X-Original-Method, else `method`. `fields` is the
// request's header list, each with `name` (canonical, as http::Headers keeps it: one pass
// compares names exactly) and `value`; the first field of a name counts. The views point into
// the fields. The path is kept as it came, escapes and dot segments included: the rules read
// it every way the application may.
template <typename Fields>
Target ForwardedTarget(const Fields& fields, std::string_view host, std::string_view method);

// The pieces of ForwardedTarget that do not depend on the header type.
std::string_view HostOfURL(std::string_view url);
std::string_view PathOfURL(std::string_view url);
std::string_view WithoutPort(std::string_view host);
std::string_view WithoutQuery(std::string_view path);

template <typename Fields>
Target ForwardedTarget(const Fields& fields, std::string_view host, std::string_view method) {
  // Which of the six names each value came from; null until seen.
  const std::string* forwarded_host = nullptr;
  const std::string* forwarded_uri = nullptr;
  const std::string* forwarded_method = nullptr;
  const std::string* original_url = nullptr;
  const std::string* original_uri = nullptr;
  const std::string* original_method = nullptr;
  for (const auto& field : fields) {
    const std::string_view name = field.name;
    if (!name.starts_with("X-")) continue;
    const std::string** slot = nullptr;
    if (name == "X-Forwarded-Host") {
      slot = &forwarded_host;
    } else if (name == "X-Forwarded-Uri") {
      slot = &forwarded_uri;
    } else if (name == "X-Forwarded-Method") {
      slot = &forwarded_method;
    } else if (name == "X-Original-Url") {
      slot = &original_url;
    } else if (name == "X-Original-Uri") {
      slot = &original_uri;
    } else if (name == "X-Original-Method") {
      slot = &original_method;
    }
    if (slot != nullptr && *slot == nullptr) *slot = &field.value;
  }
  const auto text = [](const std::string* value) {
    return value == nullptr ? std::string_view() : std::string_view(*value);
  };
  Target target;
  const std::string_view url = text(original_url);
  if (!text(forwarded_host).empty()) {
    target.host = text(forwarded_host);
  } else if (auto from_url = HostOfURL(url); !from_url.empty()) {
    target.host = from_url;
  } else {
    target.host = host;
  }
  target.host = WithoutPort(target.host);
  std::string_view path = text(forwarded_uri);
  if (path.empty()) path = text(original_uri);
  if (path.empty()) path = PathOfURL(url);
  target.path = WithoutQuery(path);
  target.method = text(forwarded_method);
  if (target.method.empty()) target.method = text(original_method);
  if (target.method.empty()) target.method = method;
  return target;
}

}  // namespace corvane::access
