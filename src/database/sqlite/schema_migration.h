// Bringing a SQLite file's schema to the version this build knows, at start.
#pragma once

#include <optional>
#include <string_view>

#include "common/error.h"
#include "database/engine.h"
#include "database/sqlite/connection.h"

namespace corvane::database::sqlite {

// Runs the steps the file lacks, all in one transaction that also records the new version,
// so a file is either at its old version or at the current one, never in between, and a
// new file gets its whole schema in one commit. Another process starting on the same file
// at the same time waits for the write lock, then finds the work done.
//
// Nothing when the file was already current or was new; the migration otherwise. A file
// whose version is newer than this build knows (or below zero) is refused with an error of
// kind kUnsupported naming `path` and both versions, and is left as it is.
//
// A version-0 file that already holds tables was written before versions were recorded;
// the first release's statements run on it one at a time outside the transaction first, as
// they always did on an existing file: each needs only a read lock where its object is
// there, and a failure keeps what the earlier ones made.
Result<std::optional<SchemaMigration>> MigrateSchema(Connection& connection, std::string_view path);

}  // namespace corvane::database::sqlite
