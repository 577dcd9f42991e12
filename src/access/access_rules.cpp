// Compiling the access section and matching a forwarded request against it.
#include "access/access_rules.h"

#include <algorithm>

#include "access/group_name.h"
#include "access/path_readings.h"
#include "common/ascii.h"
#include "common/path.h"

namespace corvane::access {
namespace {

Error Invalid(std::string_view where, std::string_view value, std::string_view want) {
  return MakeError(
      "invalid " + std::string(where) + " \"" + std::string(value) + "\": " + std::string(want),
      ErrorKind::kMismatch);
}

// Upper case is absent because Compile lower-cases a host before checking it.
bool IsHostLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Lower-case letters, digits, '-' and '.', no empty label: a name a browser could send.
bool IsHostName(std::string_view name) {
  // The empty test has to come first: front() and back() are undefined on an empty view.
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsHostLabelChar(c) || c == '.'; });
}

}  // namespace

std::string_view HostOfURL(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  // Cut at the end of the authority before looking for '@', so that an '@' in the path or query is
  // not taken for the end of credentials. With none of the three characters present, the whole
  // rest is kept.
  url = url.substr(0, url.find_first_of("/?#"));
  // Credentials before the host are no part of it.
  if (const std::size_t at = url.rfind('@'); at != std::string_view::npos)
    url.remove_prefix(at + 1);
  return url;
}

std::string_view PathOfURL(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  url.remove_prefix(scheme + 3);
  const std::size_t slash = url.find_first_of("/?#");
  if (slash == std::string_view::npos || url[slash] != '/') return "/";
  return url.substr(slash);
}

std::string_view WithoutPort(std::string_view host) {
  host = TrimOws(host);
  // The colons inside an IPv6 literal are not port separators, so "[::1]:8443" is cut after the
  // bracket and gives "[::1]". Without a closing bracket the text is returned whole.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

std::string_view WithoutQuery(std::string_view path) {
  // A plain loop: find_first_of calls memchr on the set once per character.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '?' || path[i] == '#') return path.substr(0, i);
  }
  return path;
}

// Checks and builds in one pass. The first bad value ends it with an error, and the partly built
// rules are dropped, so a caller gets either the complete set or none.
Result<AccessRules> AccessRules::Compile(const config::AccessConfig& settings) {
  AccessRules compiled;
  if (!settings.Configured) return compiled;
  compiled.configured_ = true;
  if (settings.Default == "allow" || settings.Default.empty()) {
    compiled.default_ = Verdict::kAllow;
  } else if (settings.Default == "deny") {
    compiled.default_ = Verdict::kDeny;
  } else {
    return std::unexpected(Invalid("access.default", settings.Default, "want allow or deny"));
  }
  for (std::size_t i = 0; i < settings.Rules.size(); ++i) {
    const config::AccessRuleConfig& in = settings.Rules[i];
    const std::string where = "access.rules[" + std::to_string(i) + "]";
    Rule rule;
    for (const std::string& host : in.Hosts) {
      const std::string lower = AsciiLower(host);
      const bool wildcard = lower.starts_with("*.");
      // A view into `lower`, which lives to the end of this iteration. "*.Example.com" is checked
      // as "example.com" and stored as ".example.com"; the kept dot makes Matches compare at a
      // label boundary.
      const std::string_view name = wildcard ? std::string_view(lower).substr(2) : lower;
      if (!IsHostName(name)) {
        return std::unexpected(Invalid(where + ".hosts", host,
                                       "want a host name, or *. and a host name for one level of "
                                       "sub-domain"));
      }
      rule.hosts.push_back(HostPattern{wildcard ? lower.substr(1) : lower, wildcard});
    }
    for (const std::string& path : in.Paths) {
      const bool prefix = path.ends_with("/*");
      const std::string_view stem =
          prefix ? std::string_view(path).substr(0, path.size() - 2) : path;
      // A pattern must equal its own cleaned form, since Matches compares characters and cleans
      // nothing. An empty stem is checked as "/". '?' and '#' could not match anyway, because
      // WithoutQuery cuts the target's path there.
      const bool bad = !path.starts_with('/') ||
                       stem.find_first_of("*?#%") != std::string_view::npos ||
                       (!prefix && path.find('*') != std::string::npos) ||
                       CleanPath(stem.empty() ? "/" : stem) != (stem.empty() ? "/" : stem);
      if (bad) {
        return std::unexpected(Invalid(
            where + ".paths", path, "want a clean path starting with /, optionally ending in /*"));
      }
      rule.paths.push_back(PathPattern{std::string(stem), prefix});
      compiled.has_paths_ = true;
    }
    for (const std::string& method : in.Methods) {
      if (!IsToken(method)) {
        return std::unexpected(Invalid(where + ".methods", method, "want an HTTP method"));
      }
      // Kept as written, because Matches ignores letter case for methods.
      rule.methods.push_back(method);
    }
    for (const std::string& group : in.AllowGroups) {
      if (!IsGroupName(group)) {
        return std::unexpected(
            Invalid(where + ".allow.groups", group, "want 1 to 64 of a-z, 0-9, '_', '.' and '-'"));
      }
    }
    rule.groups = in.AllowGroups;
    std::sort(rule.groups.begin(), rule.groups.end());
    rule.emails = in.AllowEmails;
    // Without a policy the rule needs an allow section. HasAllow is asked rather than whether the
    // lists hold anything: an allow section with both lists empty compiles to a rule that
    // DecideOne denies to everyone.
    if (in.Policy.empty()) {
      if (!in.HasAllow) {
        return std::unexpected(
            MakeError("invalid " + where + ": want allow or policy", ErrorKind::kMismatch));
      }
      rule.policy = Verdict::kAllow;
    } else if (in.HasAllow) {
      return std::unexpected(
          MakeError("invalid " + where + ": allow and policy together", ErrorKind::kMismatch));
    } else if (in.Policy == "bypass") {
      rule.policy = Verdict::kBypass;
    } else if (in.Policy == "deny") {
      rule.policy = Verdict::kDeny;
    } else if (in.Policy == "allow") {
      rule.policy = Verdict::kAllow;
      // Sets this rule apart from one with an allow list, which has the same kAllow policy but
      // lets through only the people it names.
      rule.everyone = true;
    } else {
      return std::unexpected(Invalid(where + ".policy", in.Policy, "want allow, deny or bypass"));
    }
    // The order of the settings is kept, and FirstMatch depends on it.
    compiled.rules_.push_back(std::move(rule));
  }
  return compiled;
}

// Hosts, paths and methods must all match, and within each list one entry is enough. An empty list
// does not restrict, so a rule with all three empty matches every target.
bool AccessRules::Matches(const Rule& rule, const Target& target) {
  if (!rule.hosts.empty()) {
    const bool host_matches =
        std::any_of(rule.hosts.begin(), rule.hosts.end(), [&](const HostPattern& p) {
          if (!p.wildcard) return EqualsIgnoreCase(target.host, p.name);
          // One level: "a.example.com" for "*.example.com", neither "example.com" nor
          // "a.b.example.com".
          if (target.host.size() <= p.name.size()) return false;
          // The size test above keeps this subtraction from wrapping and the label from being
          // empty. For "a.example.com" (13 characters) and ".example.com" (12) the label is "a".
          const std::string_view label = target.host.substr(0, target.host.size() - p.name.size());
          return EqualsIgnoreCase(target.host.substr(label.size()), p.name) &&
                 label.find('.') == std::string_view::npos;
        });
    if (!host_matches) return false;
  }
  if (!rule.paths.empty()) {
    const bool path_matches =
        std::any_of(rule.paths.begin(), rule.paths.end(), [&](const PathPattern& p) {
          if (!p.prefix) return target.path == p.path;
          // "/static/*" takes "/static" and everything under "/static/", not "/staticfiles".
          if (!target.path.starts_with(p.path)) return false;
          // The prefix has matched, so the path is at least as long as the pattern. Testing for
          // equal length first keeps the index inside the path.
          return target.path.size() == p.path.size() || target.path[p.path.size()] == '/';
        });
    if (!path_matches) return false;
  }
  // Applications read the method in any letter case ("post" is a POST to them), and a rule
  // for GET must not pass a write spelled otherwise.
  if (!rule.methods.empty()) {
    const bool method_matches =
        std::any_of(rule.methods.begin(), rule.methods.end(),
                    [&](const std::string& m) { return EqualsIgnoreCase(target.method, m); });
    if (!method_matches) return false;
  }
  return true;
}

// The earliest matching rule wins, so a narrow rule has to stand before a broader one that covers
// the same target.
const AccessRules::Rule* AccessRules::FirstMatch(const Target& target) const {
  for (const Rule& rule : rules_) {
    if (Matches(rule, target)) return &rule;
  }
  return nullptr;
}

// The Match holds pointers into rules_, so it must not outlive this object and has to be given
// back to the same one.
AccessRules::Match AccessRules::Find(const Target& target) const {
  Match match;
  if (!configured_) return match;
  match.rule_ = FirstMatch(target);
  // The path decides nothing when no rule has paths, and a path with a single reading is already
  // settled by the match above.
  if (!has_paths_ || HasOneReading(target.path)) return match;
  Target reading = target;
  const bool read = ForEachReading(target.path, [&](std::string_view path) {
    reading.path = path;
    const Rule* rule = FirstMatch(reading);
    // Each differing rule is noted once, however many readings lead to it. Null is noted too: if
    // one reading falls under a rule and another under none, the default must also have its say.
    if (rule != match.rule_ && std::find(match.other_readings_.begin(), match.other_readings_.end(),
                                         rule) == match.other_readings_.end()) {
      match.other_readings_.push_back(rule);
    }
  });
  match.unreadable_ = !read;
  return match;
}

// A reading under no rule is never bypassed, not even when the default is allow. Without
// configuration the rule is null, so the answer is false.
bool AccessRules::Bypasses(const Match& match) const {
  const auto bypassing = [](const Rule* rule) {
    return rule != nullptr && rule->policy == Verdict::kBypass;
  };
  return !match.unreadable_ && bypassing(match.rule_) &&
         std::all_of(match.other_readings_.begin(), match.other_readings_.end(), bypassing);
}

// Answers only kAllow or kDeny. An unreadable path is denied before any rule is consulted,
// whatever the default.
Verdict AccessRules::Decide(const Match& match, std::string_view email,
                            const UserGroups* groups) const {
  if (!configured_) return Verdict::kAllow;
  if (match.unreadable_) return Verdict::kDeny;
  if (DecideOne(match.rule_, email, groups) == Verdict::kDeny) return Verdict::kDeny;
  for (const Rule* rule : match.other_readings_) {
    if (DecideOne(rule, email, groups) == Verdict::kDeny) return Verdict::kDeny;
  }
  return Verdict::kAllow;
}

Verdict AccessRules::DecideOne(const Rule* rule, std::string_view email,
                               const UserGroups* groups) const {
  if (rule == nullptr) return default_;
  // Only a plain allow rule goes on to the lists below; deny, bypass and allow-for-everyone are
  // settled here.
  if (rule->policy != Verdict::kAllow || rule->everyone) {
    // A bypass rule lets a signed-in person through too.
    return rule->policy == Verdict::kDeny ? Verdict::kDeny : Verdict::kAllow;
  }
  // The address is compared exactly, letter case included. Being listed by address or by one group
  // is enough.
  if (std::find(rule->emails.begin(), rule->emails.end(), email) != rule->emails.end()) {
    return Verdict::kAllow;
  }
  if (groups != nullptr) {
    for (const std::string& group : rule->groups) {
      if (groups->Contains(group)) return Verdict::kAllow;
    }
  }
  // The rule matched but does not name this person. That is a denial even when the default is
  // allow, and later rules are not tried.
  return Verdict::kDeny;
}

}  // namespace corvane::access
