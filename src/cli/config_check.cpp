/*
 * Judges a configuration and gathers what it finds as errors and warnings, instead of stopping at
 * the first problem. Only a failed load ends CheckConfig early, since the later checks need the
 * settings. The compiled rules and clients stay in the result beside the findings, and Startable
 * draws the verdict from it.
 */
#include "cli/config_check.h"

#include <algorithm>

#include "config/config_checks.h"
#include "config/session_secret.h"
#include "notify/settings.h"
#include "oidc/clients.h"

namespace corvane::cli {

// Warnings do not count against starting, and a failed load leaves `config` empty.
bool ConfigCheck::Startable() const {
  return config && std::none_of(findings.begin(), findings.end(),
                                [](const Finding& f) { return f.kind == Finding::Kind::kError; });
}

ConfigCheck CheckConfig(const config::Getenv& getenv) {
  ConfigCheck check;
  const auto error = [&](std::string text) {
    check.findings.push_back({Finding::Kind::kError, std::move(text)});
  };
  const auto warning = [&](std::string text) {
    check.findings.push_back({Finding::Kind::kWarning, std::move(text)});
  };
  std::vector<std::string> unknown_keys;
  std::optional<Error> late;
  auto loaded = config::Load(getenv, crypto::SecureRandomBytes, &unknown_keys, &late);
  if (!loaded) {
    error(loaded.error().text());
    return check;
  }
  for (std::string& text : unknown_keys) warning(std::move(text));
  check.config = std::move(*loaded);
  // Refers to the copy inside `check`, as `loaded` has just been moved from.
  const config::Config& settings = *check.config;
  if (auto secret = config::CheckSessionSecret(settings.Auth.SessionSecret); !secret) {
    error(secret.error().text());
  }
  if (auto weak = config::SessionSecretWarning(settings.Auth.SessionSecret)) warning(*weak);
  for (std::string& text : config::ConfigWarnings(settings)) warning(std::move(text));
  if (auto rules = access::AccessRules::Compile(settings.Access)) {
    check.rules = std::move(*rules);
  } else {
    error(rules.error().text());
  }
  if (auto clients = oidc::CompileClients(settings.Oidc)) {
    check.clients = std::move(*clients);
  } else {
    error(clients.error().text());
  }
  // A late error, handed over beside settings that did load, takes the place of the notification
  // check, which then does not run.
  if (late) {
    error(late->text());
  } else if (auto notify = notify::SettingsFromConfig(settings.Notify); !notify) {
    error(notify.error().text());
  }
  return check;
}

}  // namespace corvane::cli
