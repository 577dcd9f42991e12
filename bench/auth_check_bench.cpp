// Micro-benchmarks of the forward-auth gate without the network: the whole handler with its
// debug lines going to a real file, the handler with debug lines off, and the pieces each
// line is built from.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "access/access_rules.h"
#include "auth/webauthn.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/handlers.h"
#include "handlers/log_format.h"
#include "http/cookies.h"
#include "log/log.h"
#include "sessions/cookie_contents.h"
#include "sessions/cookie_session_store.h"
#include "stderr_file.h"

namespace corvane::bench {
namespace {

const std::string kSecret = "bench-secret-0123456789abcdef0123456789";

// Everything a Handlers object needs, on a fresh database file.
struct Gate {
  std::string dir;
  config::Config config;
  std::unique_ptr<database::DB> db;
  std::unique_ptr<auth::WebAuthn> webAuthn;
  access::AccessSnapshot revocations;
  std::unique_ptr<handlers::Handlers> handlers;

  Gate() {
    dir = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    config.Auth.SessionSecret = kSecret;
    db = std::move(*database::DB::New(dir + "/bench.db"));
    webAuthn = std::make_unique<auth::WebAuthn>(std::move(*auth::NewWebAuthn(config)));
    handlers =
        std::make_unique<handlers::Handlers>(handlers::New(*db, *webAuthn, config, revocations));
  }
  ~Gate() { std::filesystem::remove_all(dir); }
};

// A forward-auth sub-request as a reverse proxy sends it.
http::Request ProxiedRequest() {
  const sessions::CookieSessionStore store(kSecret, sessions::CookieOptions{});
  const sessions::SessionValues values = {{"authenticated", true},
                                          {"user_email", std::string("ada@example.org")},
                                          {"user_id", std::int64_t{7}}};
  http::Request request;
  request.method = "GET";
  request.target = request.path = "/auth";
  request.host = "auth.example.org";
  request.remote_addr = "127.0.0.1:51234";
  request.headers.Add("Host", "auth.example.org");
  request.headers.Add("User-Agent", "Mozilla/5.0 (X11; Linux x86_64)");
  request.headers.Add("Accept", "*/*");
  request.headers.Add("X-Forwarded-For", "203.0.113.9");
  request.headers.Add("X-Forwarded-Proto", "https");
  request.headers.Add("X-Forwarded-Host", "app.example.org");
  request.headers.Add("Cookie",
                      "theme=dark; auth-session=" + *store.Encode(sessions::kAuthSession, values));
  return request;
}

StderrRedirect g_stderr;
void ToFile(const benchmark::State&) { g_stderr.Begin(); }
void Restore(const benchmark::State&) { g_stderr.End(); }

// The handler as the server runs it: inside a line batch, debug lines on (arg 1) or off (0).
void BM_AuthCheck(benchmark::State& state) {
  log::MutableStructured().SetLevel(state.range(0) == 1 ? log::Level::kDebug : log::Level::kInfo);
  static Gate gate;
  http::Request request = ProxiedRequest();
  for (auto _ : state) {
    request.session_cache.reset();  // the decoded cookie is cached per request
    log::LineBatch batch;
    auto response = gate.handlers->signed_in.AuthCheck(request);
    if (response.status != 200) state.SkipWithError("not signed in");
    benchmark::DoNotOptimize(response);
  }
  log::MutableStructured().SetLevel(log::Level::kDebug);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AuthCheck)
    ->Arg(1)
    ->Arg(0)
    ->ThreadRange(1, 4)
    ->UseRealTime()
    ->Setup(ToFile)
    ->Teardown(Restore);

// The revocation lookup alone, as /auth makes it for a user who is not revoked: none at all
// (arg 0, one atomic load) or 10,000 revoked users (arg 10000), from 1 to 4 threads.
void BM_AuthCheckPart_Revocations(benchmark::State& state) {
  static access::AccessSnapshot none;
  static access::AccessSnapshot many;
  static const bool filled = [] {
    std::vector<database::Revocation> rows;
    for (std::int64_t id = 2; id <= 20000; id += 2) rows.push_back({id, 1'700'000'000});
    many.Publish(std::move(rows));
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  const access::AccessSnapshot& revocations = state.range(0) == 0 ? none : many;
  std::int64_t user_id = 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(user_id);
    benchmark::DoNotOptimize(revocations.Voids(user_id, 1'800'000'000));
  }
}
BENCHMARK(BM_AuthCheckPart_Revocations)->Arg(0)->Arg(10000)->ThreadRange(1, 4)->UseRealTime();

// Ten rules, as an operator might write them, each on its own host; the last one is the
// request's, so every check walks all ten.
// prefix, number, suffix; appended, since gcc 12 -O3 -Wrestrict is false on "x" + std::string.
std::string Numbered(std::string_view prefix, int number, std::string_view suffix = "") {
  std::string text(prefix);
  text += std::to_string(number);
  text += suffix;
  return text;
}

config::AccessConfig TenRules() {
  config::AccessConfig settings;
  settings.Configured = true;
  settings.Default = "deny";
  for (int i = 0; i < 9; ++i) {
    config::AccessRuleConfig rule;
    rule.Hosts = {Numbered("app", i, ".example.org"), Numbered("*.app", i, ".example.org")};
    rule.Paths = {"/api/*", "/admin"};
    rule.Methods = {"GET", "POST"};
    rule.HasAllow = true;
    rule.AllowGroups = {Numbered("g", i), "staff"};
    rule.AllowEmails = {Numbered("owner", i, "@example.org")};
    settings.Rules.push_back(std::move(rule));
  }
  config::AccessRuleConfig last;
  last.Hosts = {"app.example.org"};
  last.HasAllow = true;
  last.AllowGroups = {"team", "family"};
  settings.Rules.push_back(std::move(last));
  return settings;
}

// What the rules add to /auth for a signed-in person: the forwarded target read from the
// headers, the bypass check, the groups looked up among 10,000 users, and the decision.
void BM_AuthCheckPart_Rules(benchmark::State& state) {
  static const access::AccessRules rules = *access::AccessRules::Compile(TenRules());
  static access::AccessSnapshot snapshot;
  static const bool filled = [] {
    std::vector<database::GroupMembership> memberships;
    for (std::int64_t id = 1; id <= 10000; ++id) {
      memberships.push_back({id, "users"});
      memberships.push_back({id, Numbered("g", static_cast<int>(id % 9))});
      if (id % 3 == 1) memberships.push_back({id, "team"});
    }
    snapshot.Publish({}, std::move(memberships));
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  http::Request request = ProxiedRequest();
  request.headers.Add("X-Forwarded-Uri", "/wiki/page?rev=2");
  request.headers.Add("X-Forwarded-Method", "GET");
  for (auto _ : state) {
    const access::Target target =
        access::ForwardedTarget(request.headers.fields(), request.host, request.method);
    const auto rule = rules.Find(target);
    if (rules.Bypasses(rule)) state.SkipWithError("bypassed");
    const access::UserGroups* groups = snapshot.GroupsOf(7);
    const auto verdict = rules.Decide(rule, "ada@example.org", groups);
    if (verdict != access::Verdict::kAllow) state.SkipWithError("denied");
    benchmark::DoNotOptimize(groups);
  }
}
BENCHMARK(BM_AuthCheckPart_Rules)->ThreadRange(1, 4)->UseRealTime();

// A path that can be read several ways is judged once per reading: the cost of a hostile
// spelling (every step of the reading varied) at a plain length and at the longest read.
void BM_AuthCheckPart_RulesHostilePath(benchmark::State& state) {
  static const access::AccessRules rules = *access::AccessRules::Compile(TenRules());
  // Built by appending: gcc 12 at -O3 warns falsely (-Wrestrict) on a literal resized.
  std::string path(static_cast<std::size_t>(state.range(0)), 'b');
  const std::string_view odd = "/a%255c;x//..%00/";
  path.replace(0, odd.size(), odd);
  const access::Target target{"app.example.org", path, "GET"};
  for (auto _ : state) {
    const auto rule = rules.Find(target);
    benchmark::DoNotOptimize(rules.Bypasses(rule));
  }
}
BENCHMARK(BM_AuthCheckPart_RulesHostilePath)->Arg(64)->Arg(4096);

void BM_AuthCheckPart_Headers(benchmark::State& state) {
  const http::Request request = ProxiedRequest();
  for (auto _ : state) {
    auto text = "AuthCheck headers: " + handlers::FormatHeadersWithoutCredentials(request.headers);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AuthCheckPart_Headers);

void BM_AuthCheckPart_CookieNames(benchmark::State& state) {
  const http::Request request = ProxiedRequest();
  for (auto _ : state) {
    auto text = "AuthCheck cookies: " + handlers::FormatList(http::CookieNames(request));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AuthCheckPart_CookieNames);

void BM_AuthCheckPart_GetSession(benchmark::State& state) {
  const sessions::CookieSessionStore store(kSecret, sessions::CookieOptions{});
  const http::Request request = ProxiedRequest();
  for (auto _ : state) {
    request.session_cache.reset();
    auto fetched = store.GetSession(request, sessions::kAuthSession);
    benchmark::DoNotOptimize(fetched.session.values);
  }
}
BENCHMARK(BM_AuthCheckPart_GetSession);

void BM_AuthCheckPart_SessionValues(benchmark::State& state) {
  const sessions::SessionValues values = {{"authenticated", true},
                                          {"user_email", std::string("ada@example.org")},
                                          {"user_id", std::int64_t{7}}};
  for (auto _ : state) {
    auto text = "Session values: " + sessions::FormatValues(values);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_AuthCheckPart_SessionValues);

}  // namespace
}  // namespace corvane::bench
