// Everything the start judges about the configuration before it opens the store or a port, in
// the order the start judges it: what `corvane --check-config` prints, and what the start logs
// or stops on, come from this one list, so the two can never disagree.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "access/access_rules.h"
#include "config/config.h"
#include "config/load.h"
#include "oidc/client.h"

namespace corvane::cli {

struct Finding {
  enum class Kind { kWarning, kError };
  Kind kind;
  std::string text;  // an error's as the start's "Failed to load config: ..." line ends
};

struct ConfigCheck {
  std::optional<config::Config> config;      // none when the file or environment is unusable
  std::optional<access::AccessRules> rules;  // none when the access section is refused
  // The provider's registered clients: none when oidc.clients is refused, empty when the
  // section registers none (the provider is off).
  std::optional<std::vector<oidc::Client>> clients;
  std::vector<Finding> findings;  // in the order the start meets them

  // Whether the service would start on this configuration.
  bool Startable() const;
};

// Loads the configuration as the service does and judges every part that can be judged
// without the store or the network: the file and environment, the session secret, the
// settings that must agree with each other, the access rules, the provider's clients (their
// secret files are read) and the notify section. Unknown
// keys of the file are warnings. An error in loading ends the list (nothing else can be judged).
ConfigCheck CheckConfig(const config::Getenv& getenv = config::ProcessGetenv);

}  // namespace corvane::cli
