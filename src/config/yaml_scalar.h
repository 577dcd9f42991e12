// YAML 1.1 resolution of plain scalars: which type an unquoted, untagged text stands for.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::config {

// The short tag a plain scalar resolves to: "!!null", "!!bool", "!!int", "!!float",
// "!!timestamp", or "!!str" for everything else.
std::string_view ResolvePlainScalar(std::string_view text);

// The value of a YAML 1.1 boolean spelling ("yes", "Off", "Y", ...), or nullopt for any other text.
std::optional<bool> ParseYAMLBool(std::string_view text);

}  // namespace corvane::config
