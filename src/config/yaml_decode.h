// Decoding a YAML document onto a pre-filled Config with YAML 1.1 scalar rules.
#pragma once

#include <string_view>

#include "common/error.h"
#include "config/config.h"

namespace corvane::config {

// Decodes `document` onto `config`, which holds the values to keep where the document is
// silent. Type errors are collected and reported together ("yaml: unmarshal errors:...");
// a syntax error stops at once ("yaml: line N: ..."). On failure `config` may be partly written.
Status DecodeYAML(std::string_view document, Config& config);

}  // namespace corvane::config
