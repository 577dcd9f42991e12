// AccessRules: the example compiled, a table of requests through it, the target as
// the proxies forward it, and the configuration errors that stop start-up.
#include "access/access_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/path_readings.h"
#include "config/yaml_decode.h"

namespace corvane::access {
namespace {

// Decoded from YAML, so the tests also show the section reaches the compiler as written.
Result<AccessRules> FromYAML(const std::string& yaml) {
  // DecodeYAML fills settings in place and returns only success or an error. Its error and
  // Compile's leave through the same Result, so one table can check messages from both stages.
  config::Config settings;
  if (auto decoded = config::DecodeYAML(yaml, settings); !decoded) {
    return std::unexpected(decoded.error());
  }
  return AccessRules::Compile(settings.Access);
}

// Rules are tried from the top, and a rule applies only when its hosts, paths and methods all
// match; a part left out matches anything. A GET of /api/users on a.admin.example.com misses the
// second rule because GET is not in its methods, so default: deny answers. The photos rule names
// no group or address, so it admits everyone who is signed in.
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

// Puts the two questions in the order the answers depend on. Bypasses comes first because it needs
// no user: /health on public.example.com gives kBypass even with a null email. Decide is reached
// only with an email, so a request that is neither bypassed nor signed in is 401 whatever the
// rules would say about it.
Answer Judge(const AccessRules& rules, const Target& target, const char* email,
             const UserGroups* groups) {
  if (rules.Bypasses(target)) return Answer::kBypass;
  if (email == nullptr) return Answer::k401;
  return rules.Decide(target, email, groups) == Verdict::kAllow ? Answer::k200 : Answer::k403;
}

TEST(AccessRules, ExampleRulesAnswerEachRequest) {
  const auto rules = FromYAML(kExample);
  // The assertion has to come before any use of *rules, which holds nothing after a failed
  // compile. The streamed error() is evaluated only when the assertion fails, the one case in
  // which there is an error to read.
  ASSERT_TRUE(rules.has_value()) << rules.error().text();
  ASSERT_TRUE(rules->Configured());
  // Written in the form a published snapshot hands out: names sorted, and the same names joined
  // with commas. The team user is also in family, so the wiki rule has to find its group among
  // several.
  const UserGroups team{7, {"family", "team"}, "family,team"};
  const UserGroups family{8, {"family"}, "family"};
  const struct {
    const char* name;
    Target target;
    const char* email;  // null: not signed in
    // Null for a user in no group. Judge hands it on to Decide unchanged, so Decide has to accept
    // null: it gives 403 on the wiki, which asks for a group, and 200 on photos, which does not.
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
      {"method compared without letter case",
       {"a.admin.example.com", "/api/x", "post"},
       "admin@example.com",
       nullptr,
       Answer::k200},
      {"a lower-case write by someone else",
       {"a.admin.example.com", "/api/x", "pUt"},
       "a@x",
       &team,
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
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the trace above
    // names the row that failed.
    EXPECT_EQ(Judge(*rules, c.target, c.email, c.groups), c.want);
  }
}

// Both rules match /private/open, and only their order settles the answer: the deny stands first,
// so the bypass below it has no effect. With no default written, a path that no rule matches is
// open to anyone signed in.
TEST(AccessRules, FirstMatchWinsAndTheDefaultAllowsLikeToday) {
  const auto rules = FromYAML(
      "access:\n"
      "  rules:\n"
      "    - paths: [\"/private/*\"]\n"
      "      policy: deny\n"
      "    - paths: [\"/private/open\"]\n"
      "      policy: bypass\n");
  ASSERT_TRUE(rules.has_value()) << rules.error().text();
  // Were the second rule consulted, this would be kBypass. Bypasses must therefore stop at the
  // first matching rule too, not search the list for a bypass.
  EXPECT_EQ(Judge(*rules, {"any.host", "/private/open", "GET"}, "a@x", nullptr), Answer::k403);
  EXPECT_EQ(Judge(*rules, {"any.host", "/public", "GET"}, "a@x", nullptr), Answer::k200);
  // The default to allow is not a bypass: /public matches no rule here, and a request without a
  // user still gets 401.
  EXPECT_EQ(Judge(*rules, {"any.host", "/public", "GET"}, nullptr, nullptr), Answer::k401);

  // Settings without an access section still compile. The result reports itself as not configured
  // and allows every signed-in user, so callers need no separate path for it.
  const auto none = FromYAML("log:\n  level: info\n");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Configured());
  EXPECT_EQ(Judge(*none, {"any.host", "/", "GET"}, "a@x", nullptr), Answer::k200);
}

// The rules of the attack on readings: a bypassed area, a members' area, and every other path
// open to anyone signed in. An application behind the proxy routes a path as one of its
// readings, so a path is bypassed only when every reading is, and allowed only where every
// reading allows.
constexpr const char* kAreas =
    "access:\n"
    "  rules:\n"
    "    - paths: [\"/public/*\"]\n"
    "      policy: bypass\n"
    "    - paths: [\"/admin/*\"]\n"
    "      methods: [\"GET\"]\n"
    "      allow: {groups: [\"admins\", \"readers\"]}\n"
    "    - paths: [\"/admin/*\"]\n"
    "      allow: {groups: [\"admins\"]}\n"
    "    - paths: [\"/app/*\"]\n"
    "      methods: [\"POST\", \"PUT\", \"DELETE\"]\n"
    "      allow: {groups: [\"writers\"]}\n";

// Each path is judged for three users, because each column catches a different mistake. kAreas has
// no default, so anything unmatched is open to signed-in users. Take /public/..%2fadmin/y: as it
// came it lies under /public/, but decoded and resolved it is /admin/y. The unsigned column must
// then be 401 and not a bypass, admins get 200, and the user outside the admin groups gets 403.
TEST(AccessRules, EveryReadingOfAPathIsJudged) {
  const auto rules = FromYAML(kAreas);
  ASSERT_TRUE(rules.has_value()) << rules.error().text();
  const UserGroups admins{1, {"admins"}, "admins"};
  // Signed in and in a real group, but one that no rule names. On /elsewhere the default admits
  // this user; under /admin/ the matching rule refuses, and the refusal does not fall through to
  // the default.
  const UserGroups nobody{2, {"users"}, "users"};
  const struct {
    const char* path;
    Answer unsigned_answer;  // not signed in
    Answer member;           // signed in, in admins
    Answer other;            // signed in, in no group the rules name
  } cases[] = {
      // Plain paths, as before.
      {"/public/y", Answer::kBypass, Answer::kBypass, Answer::kBypass},
      {"/admin/y", Answer::k401, Answer::k200, Answer::k403},
      {"/elsewhere", Answer::k401, Answer::k200, Answer::k200},
      // Routed under /admin/ by an application that takes the path as it came or decoded.
      {"/admin/x/../../public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/x%2f..%2f..%2fpublic/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/x%2F..%2F..%2Fpublic/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/%2e%2e/public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/%2E%2E/public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/x/..%2f..%2fpublic/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/x\\..\\..\\public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/x%5c..%5c..%5cpublic/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/%252e%252e/public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin//..//public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin;x/../public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/x/..;/..;/public/y", Answer::k401, Answer::k200, Answer::k403},
      {"/admin/x%00/../../public/y", Answer::k401, Answer::k200, Answer::k403},
      // Routed under /admin/ by an application that resolves, decodes or drops parameters.
      {"/public/../admin/y", Answer::k401, Answer::k200, Answer::k403},
      {"/public/%2e%2e/admin/y", Answer::k401, Answer::k200, Answer::k403},
      {"/public/..%2fadmin/y", Answer::k401, Answer::k200, Answer::k403},
      {"/public/..;/admin/y", Answer::k401, Answer::k200, Answer::k403},
      {"/public\\..\\admin/y", Answer::k401, Answer::k200, Answer::k403},
      {"/public/%252e%252e/admin/y", Answer::k401, Answer::k200, Answer::k403},
      {"//admin/y", Answer::k401, Answer::k200, Answer::k403},
      {"/%61dmin/y", Answer::k401, Answer::k200, Answer::k403},
      // Odd spellings whose every reading stays in one area keep that area's answer.
      {"/public/a%20b.css", Answer::kBypass, Answer::kBypass, Answer::kBypass},
      {"/public/img/../app.css", Answer::kBypass, Answer::kBypass, Answer::kBypass},
      {"/public//app.css;v=2", Answer::kBypass, Answer::kBypass, Answer::kBypass},
      {"/admin/%2e/y", Answer::k401, Answer::k200, Answer::k403},
      {"/elsewhere/%2e%2e/x", Answer::k401, Answer::k200, Answer::k200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The method is GET throughout, so under /admin/ the deciding rule is the first of the two,
    // for admins or readers. The narrower rule below it is covered by the test of methods.
    const Target target{"app.example.com", c.path, "GET"};
    // Tells a bypass from everything else: without a user the answer is either kBypass or 401, so
    // this column fails if a single reading outside /public/ is overlooked.
    EXPECT_EQ(Judge(*rules, target, nullptr, nullptr), c.unsigned_answer);
    EXPECT_EQ(Judge(*rules, target, "root@x", &admins), c.member);
    EXPECT_EQ(Judge(*rules, target, "user@x", &nobody), c.other);
  }

  // A path too long to read every way is refused, and a plain one of any length is judged.
  const std::string long_tail(kMaxReadablePath, 'a');
  // The tail alone is kMaxReadablePath long, so the 12 characters of /public/%2e/ put the whole
  // over the limit. The escape is what makes the path need several readings.
  const std::string odd_long = "/public/%2e/" + long_tail;
  // Resolved, the path would stay under /public/, yet it gets no bypass: readings that were not
  // worked out count against the request.
  EXPECT_EQ(Judge(*rules, {"app.example.com", odd_long, "GET"}, nullptr, nullptr), Answer::k401);
  // A signed-in admin is refused as well, although the default allows. Falling back to the default
  // here would let a long odd path slip past the /admin/ rules.
  EXPECT_EQ(Judge(*rules, {"app.example.com", odd_long, "GET"}, "root@x", &admins), Answer::k403);
  // Also over the limit, by the 8 characters of /public/, but with nothing to decode or resolve.
  // It has one reading, itself, so the limit does not apply and the bypass stands.
  const std::string plain_long = "/public/" + long_tail;
  EXPECT_EQ(Judge(*rules, {"app.example.com", plain_long, "GET"}, nullptr, nullptr),
            Answer::kBypass);
}

// Shows why letter case must not matter. A GET of /app/doc matches no rule and the default lets
// readers in. If post were not taken as POST, the writers' rule would be missed in the same way
// and a reader would get 200 for a write; the wanted answer is 403.
TEST(AccessRules, MethodsAreJudgedAsTheApplicationReadsThem) {
  const auto rules = FromYAML(kAreas);
  ASSERT_TRUE(rules.has_value()) << rules.error().text();
  const UserGroups readers{3, {"readers"}, "readers"};
  const UserGroups writers{4, {"writers"}, "writers"};
  const struct {
    const char* path;
    const char* method;
    // Readers may GET /admin/y through the first admin rule. A POST skips that rule because of its
    // methods and meets the second, which names only admins, hence 403.
    Answer reader;
    Answer writer;
  } cases[] = {
      {"/admin/y", "GET", Answer::k200, Answer::k403},
      {"/admin/y", "get", Answer::k200, Answer::k403},
      {"/admin/y", "POST", Answer::k403, Answer::k403},
      {"/app/doc", "GET", Answer::k200, Answer::k200},
      {"/app/doc", "POST", Answer::k403, Answer::k200},
      {"/app/doc", "post", Answer::k403, Answer::k200},
      {"/app/doc", "Delete", Answer::k403, Answer::k200},
      {"/app/doc", "pUT", Answer::k403, Answer::k200},
  };
  for (const auto& c : cases) {
    // The method is part of the trace because the same path stands in several rows.
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Target target{"app.example.com", c.path, c.method};
    EXPECT_EQ(Judge(*rules, target, "r@x", &readers), c.reader);
    EXPECT_EQ(Judge(*rules, target, "w@x", &writers), c.writer);
  }
}

// A header field as http::Headers keeps it: the name canonical.
struct Field {
  // ForwardedTarget accepts this local type, so it can rely only on its shape, a name and a value
  // for each element, and not on http::Headers itself.
  std::string name;
  std::string value;
};
using Fields = std::vector<Field>;

TEST(ForwardedTarget, ReadsWhatEachProxySends) {
  const struct {
    const char* name;
    Fields headers;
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
      {"the path kept as it came, for the rules to read every way",
       {{"X-Forwarded-Uri", "/static/%2e%2E/admin?x=/static/"}},
       {"gate.local", "/static/%2e%2E/admin", "GET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two arguments serve when no header names a host or a method. The fallback host
    // loses its port just as a forwarded one does, so gate.local:9000 becomes gate.local.
    const Target got = ForwardedTarget(c.headers, "gate.local:9000", "GET");
    EXPECT_EQ(got.host, c.want.host);
    // Without a forwarded path this is empty, not "/". The query is cut off before any rule sees
    // it, so the /static/ in ?x=/static/ cannot match a path rule, while the %2e%2E before it
    // stays encoded.
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.method, c.want.method);
  }
}

// A mistake has to stop the compile, because ignoring it could widen access. If the misspelt host:
// [a.example.com] were skipped, its rule would have no host condition left and policy: bypass
// would cover every host.
TEST(AccessRules, RefusesWhatItCannotEnforce) {
  const struct {
    const char* name;
    std::string yaml;
    // The whole message, compared exactly. It has to lead the reader to the place: by line number
    // for an unknown key, otherwise by the setting's path, where rules[0] is the first rule, and
    // the refused value in quotes.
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
    // error() may be read only when there is no value. This ASSERT leaves the test at the first
    // row that wrongly compiles, so the rows after it are not tried.
    ASSERT_FALSE(rules.has_value());
    EXPECT_EQ(rules.error().text(), c.want);
  }
}

}  // namespace
}  // namespace corvane::access
