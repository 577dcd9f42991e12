// AccessRules: the example compiled, a table of requests through it, the target as
// the proxies forward it, and the configuration errors that stop start-up.
#include "access/access_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/yaml_decode.h"

namespace corvane::access {
namespace {

// Decoded from YAML, so the tests also show the section reaches the compiler as written.
Result<AccessRules> FromYAML(const std::string& yaml) {
  config::Config settings;
  // An error from decoding and one from Compile come back through the same Result, so
  // RefusesWhatItCannotEnforce can compare texts without knowing which step refused.
  if (auto decoded = config::DecodeYAML(yaml, settings); !decoded) {
    return std::unexpected(decoded.error());
  }
  return AccessRules::Compile(settings.Access);
}

// A request must fit the hosts, paths and methods a rule gives before that rule answers. POST to
// a.admin.example.com/api/users fits the second rule, which then asks for the email; GET on the
// same path fits no rule and gets the default, deny.
constexpr const char* kExample =
    "access:\n"
    "  default: deny\n"
    "  rules:\n"
    "    - hosts: [\"wiki.example.com\"]\n"
    "      allow: {groups: [\"team\"]}\n"
    "    - hosts: [\"*.admin.example.com\"]\n"
    "      paths: [\"/api/*\"]\n"
    "      methods: [\"POST\", \"PUT\", \"DELETE\"]\n"
    "      allow: {emails: [\"admin@example.com\"]}\n"
    "    - hosts: [\"public.example.com\"]\n"
    "      paths: [\"/health\", \"/static/*\"]\n"
    "      policy: bypass\n"
    "    - hosts: [\"photos.example.com\"]\n"
    "      policy: allow\n";

// The /auth answer a request gets: 200 bypass, else 401 unsigned, else 200 or 403.
enum class Answer { kBypass, k200, k401, k403 };

// Folds the two questions, Bypasses and Decide, into one answer so that a table row can state it.
// A null email means not signed in; null groups may also go with a signed-in user.
Answer Judge(const AccessRules& rules, const Target& target, const char* email,
             const UserGroups* groups) {
  // Must be asked before the email is looked at: a bypass needs no user, and an unsigned request
  // for public /health would otherwise answer k401.
  if (rules.Bypasses(target)) return Answer::kBypass;
  // Comes before Decide, so an unsigned request gets 401 even where a signed-in user would get
  // 403, as in the /health/x row. It also keeps a null email from reaching Decide.
  if (email == nullptr) return Answer::k401;
  return rules.Decide(target, email, groups) == Verdict::kAllow ? Answer::k200 : Answer::k403;
}

TEST(AccessRules, ExampleRulesAnswerEachRequest) {
  const auto rules = FromYAML(kExample);
  // Stops the test here on a compile error, since the rows below dereference rules.
  ASSERT_TRUE(rules.has_value()) << rules.error().text();
  ASSERT_TRUE(rules->Configured());
  // The third value repeats the names joined by commas. The group that the wiki rule wants stands
  // second, so the lookup has to go past the first name.
  const UserGroups team{7, {"family", "team"}, "family,team"};
  // Shares "family" with the user above but lacks "team", so the two wiki rows differ in the group
  // that the rule names.
  const UserGroups family{8, {"family"}, "family"};
  const struct {
    const char* name;
    Target target;
    const char* email;  // null: not signed in
    // Null for a user without groups, who can still pass by email or by a rule that allows
    // everyone signed in.
    const UserGroups* groups;
    Answer want;
  } cases[] = {
      {"team member on the wiki", {"wiki.example.com", "/", "GET"}, "a@x", &team, Answer::k200},
      {"host compared without case", {"WIKI.Example.COM", "/p", "GET"}, "a@x", &team, Answer::k200},
      {"other group on the wiki", {"wiki.example.com", "/", "GET"}, "b@x", &family, Answer::k403},
      {"no groups on the wiki", {"wiki.example.com", "/", "GET"}, "c@x", nullptr, Answer::k403},
      {"not signed in on the wiki",
       {"wiki.example.com", "/", "GET"},
       nullptr,
       nullptr,
       Answer::k401},
      {"admin address writes the api",
       {"a.admin.example.com", "/api/users", "POST"},
       "admin@example.com",
       nullptr,
       Answer::k200},
      {"someone else writes the api",
       {"a.admin.example.com", "/api/users", "PUT"},
       "a@x",
       &team,
       Answer::k403},
      {"the prefix itself",
       {"a.admin.example.com", "/api", "DELETE"},
       "a@x",
       nullptr,
       Answer::k403},
      {"a read falls to the default",
       {"a.admin.example.com", "/api/users", "GET"},
       "admin@example.com",
       nullptr,
       Answer::k403},
      {"not a segment of the prefix",
       {"a.admin.example.com", "/apix", "POST"},
       "admin@example.com",
       nullptr,
       Answer::k403},
      {"wildcard is not the bare domain",
       {"admin.example.com", "/api/x", "POST"},
       "admin@example.com",
       nullptr,
       Answer::k403},
      {"wildcard is one level only",
       {"a.b.admin.example.com", "/api/x", "POST"},
       "admin@example.com",
       nullptr,
       Answer::k403},
      {"method compared exactly",
       {"a.admin.example.com", "/api/x", "post"},
       "admin@example.com",
       nullptr,
       Answer::k403},
      {"public health unsigned",
       {"public.example.com", "/health", "GET"},
       nullptr,
       nullptr,
       Answer::kBypass},
      {"public static signed in",
       {"public.example.com", "/static/a/b.css", "GET"},
       "a@x",
       &team,
       Answer::kBypass},
      {"exact path is not a prefix",
       {"public.example.com", "/health/x", "GET"},
       nullptr,
       nullptr,
       Answer::k401},
      {"public elsewhere falls to the default",
       {"public.example.com", "/", "GET"},
       "a@x",
       &team,
       Answer::k403},
      {"everyone signed in", {"photos.example.com", "/", "GET"}, "c@x", nullptr, Answer::k200},
      {"unknown host denied by default",
       {"other.example.com", "/", "GET"},
       "a@x",
       &team,
       Answer::k403},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message; the check below does not stop the loop, so one run
    // reports all failing rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Judge(*rules, c.target, c.email, c.groups), c.want);
  }
}

TEST(AccessRules, FirstMatchWinsAndTheDefaultAllowsLikeToday) {
  // Neither rule names hosts, so both apply to any.host, and no default is given. "/private/open"
  // fits both rules, the broad deny first and the exact bypass second.
  const auto rules = FromYAML(
      "access:\n"
      "  rules:\n"
      "    - paths: [\"/private/*\"]\n"
      "      policy: deny\n"
      "    - paths: [\"/private/open\"]\n"
      "      policy: bypass\n");
  ASSERT_TRUE(rules.has_value()) << rules.error().text();
  // Judge asks Bypasses first, so Bypasses too has to stop at the first matching rule. If it
  // looked for a bypass anywhere in the list, this would answer kBypass.
  EXPECT_EQ(Judge(*rules, {"any.host", "/private/open", "GET"}, "a@x", nullptr), Answer::k403);
  // No rule matches "/public", and without a written default a signed-in user is let through.
  EXPECT_EQ(Judge(*rules, {"any.host", "/public", "GET"}, "a@x", nullptr), Answer::k200);
  // Allowing by default is not a bypass: the same request still needs a signed-in user.
  EXPECT_EQ(Judge(*rules, {"any.host", "/public", "GET"}, nullptr, nullptr), Answer::k401);

  // Settings with no access section still compile. Configured tells them apart from a section that
  // was written, while the answer for a signed-in user stays allow.
  const auto none = FromYAML("log:\n  level: info\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Configured());
  EXPECT_EQ(Judge(*none, {"any.host", "/", "GET"}, "a@x", nullptr), Answer::k200);
}

// A header field as http::Headers keeps it: the name canonical.
struct Field {
  // A plain vector of these is handed to ForwardedTarget, so the rows can list fields, repeated
  // names included, without building real http::Headers.
  std::string name;
  std::string value;
};
using Fields = std::vector<Field>;

// The call below always passes "gate.local:9000" and "GET" as the request's own host and method. A
// row that wants "gate.local" or "GET" without sending such a header is therefore checking the
// fallback.
TEST(ForwardedTarget, ReadsWhatEachProxySends) {
  const struct {
    const char* name;
    Fields headers;
    // An empty path means that no header named one; the request's own path is not passed in.
    Target want;
  } cases[] = {
      {"nothing forwarded", {}, {"gate.local", "", "GET"}},
      {"the first of a name counts",
       {{"X-Forwarded-Host", "a.example.com"}, {"X-Forwarded-Host", "b.example.com"}},
       {"a.example.com", "", "GET"}},
      {"Caddy and Traefik",
       {{"X-Forwarded-Host", "app.example.com"},
        {"X-Forwarded-Uri", "/a/b?x=1"},
        {"X-Forwarded-Method", "POST"}},
       {"app.example.com", "/a/b", "POST"}},
      {"nginx",
       {{"X-Original-Url", "https://u@app.example.com:8443/p?q#f"}, {"X-Original-Method", "PUT"}},
       {"app.example.com", "/p", "PUT"}},
      {"original URI beats the URL's path",
       {{"X-Original-Url", "https://app.example.com/p"}, {"X-Original-Uri", "/q?x"}},
       {"app.example.com", "/q", "GET"}},
      {"port stripped",
       {{"X-Forwarded-Host", "app.example.com:8080"}},
       {"app.example.com", "", "GET"}},
      {"bracketed address keeps its brackets",
       {{"X-Forwarded-Host", "[::1]:8080"}},
       {"[::1]", "", "GET"}},
      {"dot segments resolved",
       {{"X-Forwarded-Uri", "/static/../admin"}},
       {"gate.local", "/admin", "GET"}},
      {"encoded dot segments resolved",
       {{"X-Forwarded-Uri", "/static/%2e%2E/admin?x=/static/"}},
       {"gate.local", "/admin", "GET"}},
      {"doubled slashes collapsed",
       {{"X-Forwarded-Uri", "//static//a"}},
       {"gate.local", "/static/a", "GET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so text from an earlier row cannot reach the next result, and still in
    // scope while got is compared.
    std::string scratch;
    // The fallback host carries a port on purpose: the rows that want "gate.local" show it is
    // stripped there as well as from X-Forwarded-Host.
    const Target got = ForwardedTarget(c.headers, "gate.local:9000", "GET", scratch);
    // The three parts are compared one by one, so a failure shows which of them is wrong.
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.method, c.want.method);
  }
}

// Each row is a configuration that must be refused as a whole, with a message that leads to the
// place to mend. Some are misspelt keys, some are values out of form, and some are rules that give
// no answer or two.
TEST(AccessRules, RefusesWhatItCannotEnforce) {
  // The misspelt keys are the input under test. With "defualt" corrected to "default" the first
  // row would be a valid section and the test would fail.
  const struct {
    const char* name;
    std::string yaml;
    // The full text is compared, so a reworded message must be changed here too. Rules are
    // numbered from zero, and access.rules[0] is the first in the list.
    std::string want;
  } cases[] = {
      {"unknown key in access", "access:\n  defualt: deny\n",
       "yaml: line 2: unknown key \"defualt\" in access: want default or rules"},
      {"unknown key in a rule",
       "access:\n  rules:\n    - host: [a.example.com]\n      policy: bypass\n",
       "yaml: line 3: unknown key \"host\" in access.rules[0]: want hosts, paths, methods, allow or "
       "policy"},
      {"unknown key in allow", "access:\n  rules:\n    - allow: {group: [team]}\n",
       "yaml: line 3: unknown key \"group\" in access.rules[0].allow: want groups or emails"},
      {"default neither allow nor deny", "access:\n  default: block\n",
       "invalid access.default \"block\": want allow or deny"},
      {"unknown policy", "access:\n  rules:\n    - policy: open\n",
       "invalid access.rules[0].policy \"open\": want allow, deny or bypass"},
      {"wildcard inside a host",
       "access:\n  rules:\n    - hosts: [\"a.*.example.com\"]\n      policy: deny\n",
       "invalid access.rules[0].hosts \"a.*.example.com\": want a host name, or *. and a host name "
       "for one level of sub-domain"},
      {"two wildcard levels",
       "access:\n  rules:\n    - hosts: [\"*.*.example.com\"]\n      policy: deny\n",
       "invalid access.rules[0].hosts \"*.*.example.com\": want a host name, or *. and a host name "
       "for one level of sub-domain"},
      {"a port in a host",
       "access:\n  rules:\n    - hosts: [\"a.example.com:80\"]\n      policy: deny\n",
       "invalid access.rules[0].hosts \"a.example.com:80\": want a host name, or *. and a host name "
       "for one level of sub-domain"},
      {"relative path", "access:\n  rules:\n    - paths: [\"api/*\"]\n      policy: deny\n",
       "invalid access.rules[0].paths \"api/*\": want a clean path starting with /, optionally "
       "ending in /*"},
      {"wildcard inside a path",
       "access:\n  rules:\n    - paths: [\"/a/*/b\"]\n      policy: deny\n",
       "invalid access.rules[0].paths \"/a/*/b\": want a clean path starting with /, optionally "
       "ending in /*"},
      {"query in a path", "access:\n  rules:\n    - paths: [\"/a?b\"]\n      policy: deny\n",
       "invalid access.rules[0].paths \"/a?b\": want a clean path starting with /, optionally "
       "ending in /*"},
      {"dot segment in a path",
       "access:\n  rules:\n    - paths: [\"/a/../b\"]\n      policy: deny\n",
       "invalid access.rules[0].paths \"/a/../b\": want a clean path starting with /, optionally "
       "ending in /*"},
      {"bad group name", "access:\n  rules:\n    - allow: {groups: [Team]}\n",
       "invalid access.rules[0].allow.groups \"Team\": want 1 to 64 of a-z, 0-9, '_', '.' and '-'"},
      {"bad method", "access:\n  rules:\n    - methods: [\"GET POST\"]\n      policy: deny\n",
       "invalid access.rules[0].methods \"GET POST\": want an HTTP method"},
      {"neither allow nor policy", "access:\n  rules:\n    - hosts: [a.example.com]\n",
       "invalid access.rules[0]: want allow or policy"},
      {"allow and policy", "access:\n  rules:\n    - allow: {groups: [a]}\n      policy: bypass\n",
       "invalid access.rules[0]: allow and policy together"},
      {"rules not a list", "access:\n  rules: {hosts: [a]}\n",
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into list of AccessRule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rules = FromYAML(c.yaml);
    // An accepted configuration ends the whole test, leaving later rows unchecked, because error()
    // may not be read from a Result that holds a value.
    ASSERT_FALSE(rules.has_value());
    // A wrong text does not stop the loop, so the remaining rows are still checked.
    EXPECT_EQ(rules.error().text(), c.want);
  }
}

}  // namespace
}  // namespace corvane::access
