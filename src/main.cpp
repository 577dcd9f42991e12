// The process: start-up in its fixed order, the router over the one route table, the server
// settings.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_rules.h"
#include "access/access_snapshot.h"
#include "access/snapshot_refresher.h"
#include "auth/webauthn.h"
#include "cli/command_line.h"
#include "cli/config_check.h"
#include "database/db.h"
#include "database/postgres/postgres_url.h"
#include "database/store_operation.h"
#include "handlers/audit.h"
#include "handlers/front_door.h"
#include "handlers/handlers.h"
#include "handlers/provider_keys.h"
#include "handlers/recovery_links.h"
#include "handlers/routes.h"
#include "http/server.h"
#include "http/static_files.h"
#include "log/log.h"
#include "log/termination.h"
#include "metrics/listener.h"
#include "metrics/registry.h"
#include "notify/notifier.h"
#include "notify/settings.h"
#include "notify/webhook_client.h"

namespace {

// Thousands of kept-alive proxy connections need more descriptors than the usual soft limit.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// PostgreSQL when a URL is set, named in the log before the first connection so a failure
// to reach it is read against the right target; the SQLite file otherwise.
corvane::Result<std::unique_ptr<corvane::database::DB>> OpenStore(
    const corvane::config::DatabaseConfig& settings, corvane::metrics::Registry* metrics) {
  if (settings.Url.empty()) return corvane::database::DB::New(settings.Path, metrics);
  // Checked when the configuration loaded.
  const auto url = corvane::database::postgres::PostgresUrl::Parse(settings.Url);
  corvane::log::Structured().Info("Using PostgreSQL at " +
                                  (url ? url->Redacted() : std::string("***")));
  return corvane::database::DB::NewPostgres(settings.Url, metrics);
}

// An unclaimed admin_email is an open door: the first sign-up with that address gets the
// administrator's rights, so every start says so until the account exists.
void WarnIfAdminUnclaimed(const corvane::database::DB& db, const std::string& admin_email) {
  if (admin_email.empty()) return;
  const auto admin = db.GetUserByEmail(admin_email);
  if (admin || admin.error().kind != corvane::ErrorKind::kNotFound) return;
  corvane::log::Structured().Log(
      corvane::log::Level::kWarning,
      "admin_email " + admin_email +
          " belongs to no account yet: whoever registers that address first becomes the "
          "administrator");
}

void Write(std::string_view text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Delivery waits this long per attempt; the shutdown grace is shorter, so a hung receiver
// cannot hold the process up.
constexpr std::chrono::seconds kWebhookTimeout{5};
constexpr std::chrono::milliseconds kNotifyShutdownGrace{2000};

// The webhook's sender, started, or nothing when notify.webhook_url is empty. Its last word
// at SIGTERM or SIGINT: a short wait for queued events, then how many were left.
std::unique_ptr<corvane::notify::Notifier> StartNotifier(const corvane::config::Config& config,
                                                         corvane::log::TerminationStep& last) {
  namespace notify = corvane::notify;
  namespace log = corvane::log;
  auto settings = notify::SettingsFromConfig(config.Notify);
  if (!settings) log::Plain().Fatal("Failed to load config: " + settings.error().text());
  if (!*settings) return nullptr;
  auto client = notify::WebhookClient::New((*settings)->url, kWebhookTimeout);
  if (!client) log::Plain().Fatal("Failed to set up notifications: " + client.error().text());
  auto shared = std::make_shared<notify::WebhookClient>(std::move(*client));
  auto notifier = std::make_unique<notify::Notifier>(
      (*settings)->notifier,
      [shared](const notify::Message& message) { return shared->Send(message); });
  notifier->Start();
  last.Set([sender = notifier.get()] {
    if (const std::size_t left = sender->Drain(kNotifyShutdownGrace); left > 0) {
      log::Structured().Log(log::Level::kWarning, "Shutting down with " + std::to_string(left) +
                                                      " notifications not sent");
    }
  });
  log::Structured().Info("Notifications go to the " +
                         std::string(notify::FormatName((*settings)->notifier.format)) +
                         " webhook at " + (*settings)->url.Receiver());
  return notifier;
}

// The front end's directory as the operator would look for it: a relative root is shown
// against the working directory.
std::string AbsoluteDirectory(const std::string& root) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(root, ec).lexically_normal();
  if (ec) return root;
  if (!absolute.has_filename()) absolute = absolute.parent_path();  // "/srv/web/"
  return absolute.native();
}

// --check-config: every finding on standard output, and whether the service would start.
int CheckConfigOnly() {
  const corvane::cli::ConfigCheck check = corvane::cli::CheckConfig();
  for (const corvane::cli::Finding& finding : check.findings) {
    const bool error = finding.kind == corvane::cli::Finding::Kind::kError;
    Write((error ? "error: " : "warning: ") + finding.text + "\n", stdout);
  }
  if (!check.Startable()) {
    Write("The configuration has errors: the service would not start.\n", stdout);
    return 1;
  }
  Write("The configuration is valid: the service would start.\n", stdout);
  return 0;
}

// --sign-in-link ADDRESS: the link on standard output, everything else on the log. The store
// is opened as the service opens it, and may be in use by a running service.
int PrintSignInLink(const std::string& address) {
  namespace log = corvane::log;
  const corvane::cli::ConfigCheck check = corvane::cli::CheckConfig();
  for (const corvane::cli::Finding& finding : check.findings) {
    if (finding.kind == corvane::cli::Finding::Kind::kError) {
      Write("corvane: Failed to load config: " + finding.text + "\n", stderr);
      return 1;
    }
  }
  const corvane::config::Config& config = *check.config;
  log::MutableStructured().SetLevel(config.Log.Level);
  auto db = OpenStore(config.Database, nullptr);
  if (!db) {
    Write("corvane: Failed to initialize database: " + db.error().text() + "\n", stderr);
    return 1;
  }
  auto issued =
      corvane::handlers::IssueRecoveryLink(**db, config, address, std::chrono::system_clock::now());
  if (!issued) {
    Write("corvane: Failed to issue a sign-in link: " + issued.error().text() + "\n", stderr);
    return 1;
  }
  if (issued->created) {
    log::Structured().Info("Administrator account " + address + " created");
  }
  Write(issued->link.url + "\n", stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::system_clock::now();
  namespace cli = corvane::cli;
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const cli::Command command = cli::ParseCommandLine(arguments);
  switch (command.action) {
    case cli::Action::kRun: break;
    case cli::Action::kVersion: Write(cli::VersionText(), stdout); return 0;
    case cli::Action::kHelp: Write(cli::UsageText(), stdout); return 0;
    case cli::Action::kCheckConfig: return CheckConfigOnly();
    case cli::Action::kSignInLink: return PrintSignInLink(command.argument);
    case cli::Action::kRefuse:
      // Nothing is opened or created for a mistyped command line.
      Write(cli::RefusalText(command), stderr);
      Write(cli::UsageText(), stderr);
      return 2;
  }

  namespace log = corvane::log;
  namespace handlers = corvane::handlers;
  namespace http = corvane::http;

  // A reader that goes away must not kill the gate: writes then fail with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  log::TerminationStep& last_step = log::WritePendingOnTermination();  // before any other thread
  RaiseOpenFileLimit();

  // The same findings --check-config prints, met in the same order: a warning is logged, the
  // first error stops the start.
  cli::ConfigCheck checked = cli::CheckConfig();
  if (!checked.config) {
    log::Plain().Fatal("Failed to load config: " + checked.findings.front().text);
  }
  const std::optional<corvane::config::Config>& config = checked.config;
  log::MutableStructured().SetLevel(config->Log.Level);
  log::SetLinger(config->Log.Linger);
  for (const cli::Finding& finding : checked.findings) {
    if (finding.kind == cli::Finding::Kind::kError) {
      log::Plain().Fatal("Failed to load config: " + finding.text);
    }
    log::Structured().Log(log::Level::kWarning, finding.text);
  }
  std::optional<corvane::access::AccessRules>& rules = checked.rules;
  // Said once the port is open, after the line that names it, so a failed start keeps its lines.
  std::string rules_loaded = "No access rules: every approved, signed-in person passes /auth";
  if (rules->Configured()) {
    rules_loaded = "Access rules loaded: " + std::to_string(rules->RuleCount()) +
                   (rules->RuleCount() == 1 ? " rule" : " rules") + ", default " +
                   (rules->DeniesByDefault() ? "deny" : "allow");
  }

  const auto notifier = StartNotifier(*config, last_step);

  // Off unless an address is set; then every count is a skipped branch. Built before the
  // parts that count into it; it learns the route patterns once the routes exist.
  std::optional<corvane::metrics::Registry> metrics;
  if (!config->Metrics.Address.empty()) {
    metrics.emplace(std::string(cli::Version()), started, corvane::database::kStoreOperationNames);
  }
  corvane::metrics::Registry* const counting = metrics ? &*metrics : nullptr;

  auto db = OpenStore(config->Database, counting);
  if (!db) log::Plain().Fatal("Failed to initialize database: " + db.error().text());
  if (const auto& migrated = (*db)->Migrated()) {
    log::Structured().Info("Database schema migrated from version " +
                           std::to_string(migrated->from) + " to " + std::to_string(migrated->to));
  }
  if (auto setup = handlers::WriteAdminSetupLink(**db, *config, std::chrono::system_clock::now());
      !setup) {
    log::Plain().Fatal("Failed to create the administrator's sign-in link: " +
                       setup.error().text());
  }
  WarnIfAdminUnclaimed(**db, config->Auth.AdminEmail);

  // Read once before serving, so a restart never lets a revoked cookie through; then kept
  // current by the refresher's thread for the life of the process.
  corvane::access::AccessSnapshot snapshot;
  corvane::access::SnapshotSource source = corvane::access::StoreSource(**db);
  if (config->Oidc.Configured()) {
    // Expired codes and tokens go on the revocations' schedule, with a failure line of their own.
    source.prune = [&store = **db, revocations = std::move(source.prune)] {
      if (auto pruned = store.PruneOidcCodesAndTokens(); !pruned) {
        log::Structured().Error("Failed to prune expired codes and tokens: " +
                                pruned.error().text());
      }
      return revocations();
    };
  }
  corvane::access::SnapshotRefresher refresher(snapshot, std::move(source));
  if (auto loaded = refresher.Refresh(); !loaded) {
    log::Plain().Fatal("Failed to load session revocations: " + loaded.error().text());
  }
  refresher.Start();

  // The provider's keys are made by the first replica to start with it and read by the others.
  std::optional<corvane::oidc::Provider> provider;
  std::string provider_on;  // said after the access rules' line
  if (config->Oidc.Configured()) {
    auto keys =
        handlers::LoadProviderKeys(**db, *checked.clients, std::chrono::system_clock::now());
    if (!keys) log::Plain().Fatal("Failed to load the signing keys: " + keys.error().text());
    provider.emplace(std::move(*checked.clients), std::move(*keys));
    provider_on = "OpenID Connect provider for " + std::to_string(provider->clients().size()) +
                  (provider->clients().size() == 1 ? " client" : " clients") + ", issuer " +
                  config->Oidc.Issuer;
  }

  auto webAuthn = corvane::auth::NewWebAuthn(*config);
  if (!webAuthn) log::Plain().Fatal("Failed to initialize WebAuthn: " + webAuthn.error().text());

  const handlers::Handlers h =
      handlers::New(**db, *webAuthn, *config, snapshot, std::move(*rules), corvane::SystemNow,
                    notifier.get(), counting, provider ? &*provider : nullptr);
  const http::FileServer files(config->Server.WebRoot);

  // The route table is in handlers/routes.cpp, where the fuzzer and the tests read it too.
  std::vector<http::Route> routes = handlers::Routes(h, files, counting);

  std::unique_ptr<corvane::metrics::Listener> metrics_listener;
  if (metrics) {
    std::vector<std::string> patterns;
    patterns.reserve(routes.size());
    for (const http::Route& route : routes) patterns.push_back(route.pattern);
    metrics->NameRoutes(patterns);
    auto listener = corvane::metrics::Listener::Start(config->Metrics.Address,
                                                      [&metrics] { return metrics->Scrape(); });
    if (!listener)
      log::Plain().Fatal("Failed to start metrics listener: " + listener.error().text());
    metrics_listener = std::move(*listener);
    log::Structured().Info("Serving metrics on " + metrics_listener->Address() + "/metrics");
    // The figures say how busy the service is and which routes fail, and a stranger holding the
    // listener's few connections starves the scraper.
    if (metrics_listener->OnEveryAddress()) {
      log::Structured().Log(log::Level::kWarning,
                            "metrics.address (METRICS_ADDRESS) \"" + config->Metrics.Address +
                                "\" listens on every address: anyone who reaches this host can "
                                "read the metrics and take the listener's few connections; give "
                                "a loopback or private address such as 127.0.0.1:9464");
    }
  }

  const handlers::FrontDoor front_door(std::move(routes), config->CORS.AllowedOrigins, counting,
                                       handlers::ProviderOrigins(provider ? &*provider : nullptr));

  http::ServerSettings settings;
  settings.address = config->Server.Address;
  settings.port = config->Server.Port;
  settings.on_listening = [&settings, web_root = AbsoluteDirectory(config->Server.WebRoot),
                           rules_loaded, provider_on] {
    log::Structured().Info("Listening on " + http::ListenerName(settings) +
                           ", serving the front end from " + web_root);
    log::Structured().Info("corvane " + std::string(cli::Version()) + " is serving");
    log::Structured().Info(rules_loaded);
    if (!provider_on.empty()) log::Structured().Info(provider_on);
  };
  settings.metrics = counting;

  log::Structured().Info("Starting server on port " + settings.port);
  const auto failure = http::ListenAndServe(settings, front_door.Handler());
  log::Plain().Fatal("Server failed to start: " + failure.text());
}
