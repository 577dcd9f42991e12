// The example settings file the Debian package installs: as shipped it sets only the two keys
// it says why it sets, and each commented setting shows its default.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "config/load.h"
#include "config/settings.h"
#include "config/yaml_decode.h"
#include "config_printer.h"
#include "support/test_support.h"

namespace corvane::config {
namespace {

// The file with its settings uncommented: lines "#key:" and "#  key: value" lose their "#";
// prose ("# text") and commented explanations ("#  # text") stay comments. The access
// section at the end is an example of rules, not a default, so it stays commented.
std::string Uncommented(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("#access:")) break;
    const bool setting =
        line.size() > 1 && line[0] == '#' && (line[1] != ' ' || line.starts_with("#  "));
    out += (setting ? line.substr(1) : line) + "\n";
  }
  return out;
}

std::optional<std::string> NoVariables(std::string_view) { return std::nullopt; }

// The record Load would make of `text` with no variables set, minus the drawn secret.
Status Settle(const std::string& text, Config& config) {
  WrittenTexts written;
  if (Status decoded = DecodeYAML(text, config, written); !decoded) return decoded;
  return CompleteSettings(config, written, NoVariables);
}

TEST(PackagedConfig, AsShippedChangesNothingAndEachSettingShowsItsDefault) {
  const std::string text = test_support::ReadFile(CORVANE_PACKAGED_CONFIG);

  Config shipped;
  ASSERT_TRUE(Settle(text, shipped).has_value());
  Config expected;
  expected.Log.Level = log::Level::kInfo;
  expected.WebAuthn.ResidentKey = "preferred";
  EXPECT_EQ(shipped, expected);

  // Decoded onto a record with every field emptied, the uncommented file must bring back each
  // default: a setting left out of the example, or shown with a wrong default, differs here.
  // The commented default of a set key comes after it, and the later of two keys wins.
  Config uncommented = ClearedConfig();
  const Status decoded = Settle(Uncommented(text), uncommented);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text() << "\n" << Uncommented(text);
  EXPECT_EQ(uncommented, Config());
}

// Every key of the file the table declares is shown in the packaged file, under its section, and
// the file shows no other: a setting added to the table and left out here fails.
TEST(PackagedConfig, ShowsEveryKeyTheTableDeclares) {
  std::istringstream in(Uncommented(test_support::ReadFile(CORVANE_PACKAGED_CONFIG)));
  std::set<std::string> shown;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line.find(':') == std::string::npos) continue;
    const std::string name = line.substr(0, line.find(':'));
    if (!name.starts_with(" ")) {
      section = name;
    } else if (name.starts_with("  ") && name.find_first_not_of(' ') == 2 && name[2] != '#') {
      shown.insert(section + "." + name.substr(2));
    }
  }
  std::set<std::string> declared;
  for (const Setting& setting : Settings()) {
    if (!setting.Field().empty()) declared.emplace(setting.key);
  }
  EXPECT_EQ(shown, declared);
}

}  // namespace
}  // namespace corvane::config
