// The settings table against what documents it and what holds its values: the README's table,
// the man page, and the record's own defaults.
#include "config/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>

#include "config/load.h"
#include "config/yaml_decode.h"
#include "config_printer.h"
#include "support/test_support.h"

namespace corvane::config {
namespace {

// A row as the README shows it: key (or empty), variable (or empty), default, description.
using Row = std::tuple<std::string, std::string, std::string, std::string>;

std::string ShownDefault(const Setting& setting) {
  if (!setting.default_shown.empty()) return std::string(setting.default_shown);
  // Appended, not "`" + ...: gcc 12 at -O3 warns falsely (-Wrestrict) on that form.
  std::string shown = "`";
  shown += setting.default_value;
  shown += '`';
  return shown;
}

// The rows of the README's settings table, by key or, for a variable of its own, by variable.
std::map<std::string, Row> ReadmeRows() {
  std::istringstream in(test_support::ReadFile(CORVANE_README));
  std::map<std::string, Row> rows;
  bool in_table = false;
  const std::regex cell_split(R"( \| )");
  for (std::string line; std::getline(in, line);) {
    if (line == "| YAML key | Environment | Default | What it does |") {
      in_table = true;
      continue;
    }
    if (!in_table || line.starts_with("|---")) continue;
    if (!line.starts_with("| ")) break;
    const std::string inner = line.substr(2, line.size() - 4);
    std::vector<std::string> cells(
        std::sregex_token_iterator(inner.begin(), inner.end(), cell_split, -1), {});
    EXPECT_EQ(cells.size(), 4u) << line;
    if (cells.size() != 4) continue;
    const auto code = [](const std::string& cell) -> std::string {
      if (cell == "\xe2\x80\x94") return "";  // an em dash: none
      std::smatch m;
      return std::regex_search(cell, m, std::regex("^`([^`]+)`")) ? m[1].str() : cell;
    };
    const std::string key = code(cells[0]);
    const std::string env = code(cells[1]);
    rows[key.empty() ? env : key] = {key, env, cells[2], cells[3]};
  }
  return rows;
}

TEST(Settings, TheReadmeTableShowsEachSettingAsDeclared) {
  std::map<std::string, Row> declared;
  for (const Setting& s : Settings()) {
    const std::string name(s.key.empty() ? s.env : s.key);
    EXPECT_FALSE(declared.contains(name)) << name << " is declared twice";
    declared[name] = {std::string(s.key), std::string(s.env), ShownDefault(s), std::string(s.doc)};
  }
  const std::map<std::string, Row> documented = ReadmeRows();
  for (const auto& [name, row] : declared) {
    SCOPED_TRACE(name);
    const auto it = documented.find(name);
    if (it == documented.end()) {
      ADD_FAILURE() << "missing from the README's table";
      continue;
    }
    EXPECT_EQ(std::get<0>(it->second), std::get<0>(row)) << "key";
    EXPECT_EQ(std::get<1>(it->second), std::get<1>(row)) << "environment";
    EXPECT_EQ(std::get<2>(it->second), std::get<2>(row)) << "default";
    EXPECT_EQ(std::get<3>(it->second), std::get<3>(row)) << "description";
  }
  for (const auto& [name, row] : documented) {
    EXPECT_TRUE(declared.contains(name)) << name << " is in the README but not in the table";
  }
}

// The man page's SETTINGS section names each key of the file and its variable.
TEST(Settings, TheManPageNamesEachKeyAndItsVariable) {
  std::istringstream in(test_support::ReadFile(CORVANE_MAN_PAGE));
  std::set<std::pair<std::string, std::string>> documented;
  bool in_section = false;
  const std::regex entry(R"re(^\.BR? ([a-z_.]+)(?: ", " ([A-Z_]+))?)re");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) in_section = line == ".SH SETTINGS";
    std::smatch m;
    if (in_section && std::regex_search(line, m, entry)) documented.emplace(m[1], m[2]);
  }
  std::set<std::pair<std::string, std::string>> declared;
  for (const Setting& s : Settings()) {
    if (!s.key.empty()) declared.emplace(s.key, s.env);
  }
  EXPECT_EQ(documented, declared);
}

std::optional<std::string> NoVariables(std::string_view) { return std::nullopt; }

// Each default the table declares, written in the file (or set in its variable), leaves the
// record as it starts: the table and the record's initial values cannot disagree.
TEST(Settings, EachDeclaredDefaultIsTheRecordsDefault) {
  for (const Setting& s : Settings()) {
    if (std::holds_alternative<OwnReader>(s.value)) continue;
    SCOPED_TRACE(s.key.empty() ? s.env : s.key);
    Config config;
    WrittenTexts written;
    Getenv getenv = NoVariables;
    if (s.Field().empty()) {
      getenv = [&s](std::string_view name) -> std::optional<std::string> {
        if (name == s.env) return std::string(s.default_value);
        return std::nullopt;
      };
    } else {
      const std::string yaml = std::string(s.Section()) + ":\n  " + std::string(s.Field()) + ": " +
                               std::string(s.default_value) + "\n";
      const Status decoded = DecodeYAML(yaml, config, written);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    }
    const Status completed = CompleteSettings(config, written, getenv);
    ASSERT_TRUE(completed.has_value()) << completed.error().text();
    EXPECT_EQ(config, Config());
  }
}

}  // namespace
}  // namespace corvane::config
