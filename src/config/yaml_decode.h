// Decoding a YAML document onto a pre-filled Config with YAML 1.1 scalar rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "config/settings.h"

namespace corvane::config {

// Decodes `document` onto `config`, which holds the values to keep where the document is
// silent. Type errors are collected and reported together ("yaml: unmarshal errors:...");
// a syntax error stops at once ("yaml: line N: ..."). On failure `config` may be partly written.
// A key no section knows is ignored (the access section excepted, where it is an error); with
// `warnings`, each such key adds a line naming it and the key it probably means.
Status DecodeYAML(std::string_view document, Config& config,
                  std::vector<std::string>* warnings = nullptr);
// As above, and the text of each setting Load parses (durations, sizes, names) goes to `written`.
Status DecodeYAML(std::string_view document, Config& config, WrittenTexts& written,
                  std::vector<std::string>* warnings = nullptr);

// The known key closest to a misspelt one ("require_aproval" -> "require_approval"): two
// edits at most (one for keys of three letters or fewer), letter case and '-' for '_' free;
// empty when none is that close.
std::string_view ClosestKey(std::string_view key, const std::vector<std::string_view>& known);

}  // namespace corvane::config
