// The readings of a forwarded path, and the rules judging them. Properties: the path as it
// came is the first reading; a path with one reading has only that one; readings never grow
// (every step decodes, cuts or drops); their number stays bounded; and the rules bypass a
// path only when each of its readings, judged as a plain path, would be bypassed too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_rules.h"
#include "access/path_readings.h"
#include "fuzz_check.h"

namespace {

using corvane::access::AccessRules;
using corvane::access::Target;

const AccessRules& Rules() {
  static const AccessRules rules = [] {
    corvane::config::AccessConfig settings;
    settings.Configured = true;
    const auto add = [&](std::string path, std::string policy) {
      corvane::config::AccessRuleConfig rule;
      rule.Paths = {std::move(path)};
      rule.Policy = std::move(policy);
      settings.Rules.push_back(std::move(rule));
    };
    add("/public/*", "bypass");
    add("/admin/*", "deny");
    add("/health", "bypass");
    return *AccessRules::Compile(settings);
  }();
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> seen;
  const bool read = corvane::access::ForEachReading(
      path, [&](std::string_view reading) { seen.emplace_back(reading); });
  const bool one = corvane::access::HasOneReading(path);
  if (!read) {
    FUZZ_CHECK(!one && path.size() > corvane::access::kMaxReadablePath && seen.empty());
    return 0;
  }
  FUZZ_CHECK(!seen.empty() && seen.front() == path);
  FUZZ_CHECK(seen.size() <= 4 * 32);
  if (one) FUZZ_CHECK(seen.size() == 1);
  for (const std::string& reading : seen) FUZZ_CHECK(reading.size() <= path.size());

  const AccessRules& rules = Rules();
  if (rules.Bypasses(Target{"app.example.com", path, "GET"})) {
    for (const std::string& reading : seen) {
      if (!corvane::access::HasOneReading(reading)) continue;
      FUZZ_CHECK(rules.Bypasses(Target{"app.example.com", reading, "GET"}));
    }
  }
  return 0;
}
