// The store's schema as an ordered list of numbered steps, from the first release's tables
// to the newest, in a shape any engine can run: a version, a name, the statements.
#pragma once

#include <span>
#include <string_view>

namespace corvane::database::sqlite {

// Step N brings a file from version N-1 to N. A file records the last step it has had
// (SQLite's user_version); version 0 is a file that has had none, or one written before
// versions were recorded.
struct Migration {
  int version;
  std::string_view name;
  // Run in order, inside the transaction that records `version`.
  std::span<const std::string_view> statements;
};

// Every step, oldest first, numbered 1, 2, 3, ... without gaps.
std::span<const Migration> Migrations();

// The version a file has once every step has run: the newest this build knows.
int CurrentSchemaVersion();

}  // namespace corvane::database::sqlite
