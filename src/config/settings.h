// The settings table: every setting of the configuration declared once, with its YAML key, its
// environment variable, its default, how its text is read and the line that documents it.
// DecodeYAML takes its sections and keys from here, Load its overrides and checks, and a test
// holds the README's table and the packaged file to it.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"
#include "config/config.h"

namespace corvane::config {

// Text a file or a variable gave the settings Load parses (durations, sizes, names), by key.
// A key that is absent was given nothing; an empty text is a null in the file.
using WrittenTexts = std::map<std::string_view, std::string, std::less<>>;

// Kept as written; `check`, when there is one, refuses the text or gives the value to keep.
struct TextValue {
  std::string& (*field)(Config&);
  Result<std::string> (*check)(std::string_view key, std::string_view text) = nullptr;
  bool empty_is_default = false;  // an emptied value (a null in the file) means the default
};
// From the environment, entries separated by commas and trimmed of blanks.
struct ListValue {
  std::vector<std::string>& (*field)(Config&);
};
// A YAML 1.1 boolean, in the file or in the variable.
struct BoolValue {
  bool& (*field)(Config&);
};
// A boolean or auto.
struct CookieSecureValue {
  CookieSecureMode& (*field)(Config&);
};
// Text until Load parses it onto the record; an emptied value means the default.
struct ParsedValue {
  Status (*parse)(std::string_view key, std::string_view text, Config& config);
};
// Read by code of its own: the access section, oidc.clients, and the file's own path.
struct OwnReader {};

using SettingValue =
    std::variant<TextValue, ListValue, BoolValue, CookieSecureValue, ParsedValue, OwnReader>;

struct Setting {
  std::string_view key;            // section.field; empty for a variable of its own
  std::string_view env;            // empty when only the file sets it
  std::string_view default_value;  // the text that means the default, as YAML writes it
  std::string_view default_shown;  // the README's default column when not `default_value`
  std::string_view doc;            // the README's description
  SettingValue value;
  // Judged with the notify section, after the access rules, rather than stopping Load.
  bool judged_late = false;

  std::string_view Section() const;
  std::string_view Field() const;
};

// A top-level key of the file, in document order, and the record type its errors name.
struct SectionName {
  std::string_view name;
  std::string_view type_name;
};

// In the order Load applies and judges them.
std::span<const Setting> Settings();
std::span<const SectionName> Sections();

// The setting a variable of its own names (CONFIG_PATH, PORT).
const Setting& SettingOfVariable(std::string_view env);

}  // namespace corvane::config
