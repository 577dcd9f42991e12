// Reading and recording the file's schema version, and running the steps it lacks.
#include "database/sqlite/schema_migration.h"

#include <string>

#include "database/sqlite/migrations.h"
#include "database/sqlite/write_transaction.h"

namespace corvane::database::sqlite {
namespace {

// Any row at all means the file has been given a schema before, ours or another's.
constexpr std::string_view kAnySchemaObject = "SELECT 1 FROM sqlite_master LIMIT 1";
constexpr std::string_view kReadVersion = "PRAGMA user_version";

Result<bool> HasNoSchema(Connection& connection) {
  auto stmt = connection.Prepare(kAnySchemaObject);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto step = stmt->Step();
  if (!step) return std::unexpected(std::move(step.error()));
  return *step == StepResult::kDone;
}

Result<int> ReadVersion(Connection& connection) {
  auto stmt = connection.Prepare(kReadVersion);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto step = stmt->Step();
  if (!step) return std::unexpected(std::move(step.error()));
  if (*step == StepResult::kDone) return Fail("PRAGMA user_version returned no row");
  auto version = stmt->ColumnInt64(0);
  if (!version) return std::unexpected(std::move(version.error()));
  // The header holds a signed 32-bit number, so the narrowing keeps every value.
  return static_cast<int>(*version);
}

// A PRAGMA takes no bound parameters; the number is ours, never input.
Status RecordVersion(Connection& connection, int version) {
  return connection.Exec("PRAGMA user_version = " + std::to_string(version));
}

Status RunStatements(Connection& connection, const Migration& migration) {
  for (const std::string_view statement : migration.statements) {
    if (auto done = connection.Exec(statement); !done) return done;
  }
  return {};
}

// Refused rather than opened: the steps this build lacks may have changed tables in ways
// its statements would misread or damage.
Status CheckKnown(int version, std::string_view path) {
  const int current = CurrentSchemaVersion();
  if (version >= 0 && version <= current) return {};
  return Fail(std::string(path) + " has schema version " + std::to_string(version) +
                  ", but this build knows only up to " + std::to_string(current) +
                  ": upgrade Corvane or restore a backup",
              ErrorKind::kUnsupported);
}

}  // namespace

Result<std::optional<SchemaMigration>> MigrateSchema(Connection& connection,
                                                     std::string_view path) {
  const int current = CurrentSchemaVersion();
  auto version = ReadVersion(connection);
  if (!version) return std::unexpected(std::move(version.error()));
  // The common case, a restart on a current file, reads one header field and writes nothing.
  if (*version == current) return std::nullopt;
  if (auto known = CheckKnown(*version, path); !known) return std::unexpected(known.error());

  if (*version == 0) {
    auto fresh = HasNoSchema(connection);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (!*fresh) {
      if (auto done = RunStatements(connection, Migrations().front()); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }

  return WithWriteTransaction(connection, [&]() -> Result<std::optional<SchemaMigration>> {
    // Read again under the write lock: another process may have migrated meanwhile.
    auto from = ReadVersion(connection);
    if (!from) return std::unexpected(std::move(from.error()));
    if (*from == current) return std::nullopt;
    if (auto known = CheckKnown(*from, path); !known) return std::unexpected(known.error());
    auto fresh = HasNoSchema(connection);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    for (const Migration& migration : Migrations()) {
      if (migration.version <= *from) continue;
      if (auto done = RunStatements(connection, migration); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
    if (auto recorded = RecordVersion(connection, current); !recorded) {
      return std::unexpected(std::move(recorded.error()));
    }
    if (*from == 0 && *fresh) return std::nullopt;
    return SchemaMigration{*from, current};
  });
}

}  // namespace corvane::database::sqlite
