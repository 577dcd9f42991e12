// Load: defaults, then the YAML file, then environment overrides; and the file-path guard.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "config/settings.h"
#include "crypto/random.h"

namespace corvane::config {

// Looks a variable up; nullopt when unset. Load treats an empty value as unset itself.
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> ProcessGetenv(std::string_view name);

// Reads CONFIG_PATH (default "config.yaml"), checks it, decodes the file if present,
// applies the overrides, parses and checks every setting, and draws a random session secret
// when none is configured. With `warnings`, each key of the file that no setting has is named
// there (DecodeYAML). With `late`, the first refusal of a setting judged with the notify
// section goes there instead of failing, so that it is reported after the access rules.
Result<Config> Load(const Getenv& getenv = ProcessGetenv,
                    const crypto::RandomSource& random = crypto::SecureRandomBytes,
                    std::vector<std::string>* warnings = nullptr,
                    std::optional<Error>* late = nullptr);

// What Load does after the file: each setting in the table's order takes its variable, then
// is parsed onto `config` from the record or from `written`, and checked. `late` as for Load.
Status CompleteSettings(Config& config, const WrittenTexts& written, const Getenv& getenv,
                        std::optional<Error>* late = nullptr);

// Accepts only a .yaml/.yml file inside the working directory (judged lexically).
Status validateConfigPath(std::string_view path);

}  // namespace corvane::config
