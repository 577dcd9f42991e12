// Our thin RAII layer over the SQLite C API: an owned connection with its cache of
// prepared statements, a statement in use, and the error of a failed call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::database::sqlite {

struct ConnectionCloser {
  void operator()(sqlite3* db) const;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const;
};
using ConnectionPtr = std::unique_ptr<sqlite3, ConnectionCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

inline constexpr int kBusyTimeoutMilliseconds = 5000;

// The error of a failed call on `db`; call it right after the failure, before anything
// else runs on the connection. `code` is what the call returned. The kind follows the
// extended result code: a unique or primary-key conflict is kConflict, SQLITE_BUSY and
// SQLITE_LOCKED (with their extended codes) are kBusy, everything else kInternal.
Error SQLiteError(sqlite3* db, int code);

// The path SQLite must be given so that it opens `path` as a plain file name, never as
// a URI or as the in-memory or temporary database; fails for a path with no file name.
Result<std::string> PlainFileName(std::string_view path);

class Statement;

// One open connection, set up for the store: read-write with creation, serialized
// threading mode, extended result codes, the busy timeout and foreign keys on.
// Not for use by two threads at once; the pool hands it to one user at a time.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open(std::string_view path);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one statement to its end without caching it; rows it yields are dropped.
  Status Exec(std::string_view sql);

  // The cached prepared statement for `sql`, prepared on first use. Only one Statement
  // per text may be alive at a time.
  Result<Statement> Prepare(std::string_view sql);

  std::int64_t LastInsertRowID() const;
  // Rows the last finished INSERT, UPDATE or DELETE on this connection wrote.
  std::int64_t Changes() const;
  // False while an explicit transaction is open on this connection.
  bool InAutocommit() const;

  // Finalizes the cached statements and closes the handle, reporting a failed close.
  Status Close();

 private:
  struct Cached {
    StatementPtr stmt;
    bool in_use = false;
  };

  explicit Connection(ConnectionPtr db);

  ConnectionPtr db_;
  // Declared after db_ so that the statements are finalized before the handle closes.
  std::map<std::string, Cached, std::less<>> cache_;
};

enum class StepResult { kRow, kDone };

// A cached statement lent out for one use: bind, step, read columns. Leaving scope, on
// whatever path, resets it (releasing its result set) and clears its bindings.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positions count from 1, as the ? marks of the text.
  Status BindInt64(int position, std::int64_t value);
  Status BindBool(int position, bool value);
  // An empty text is bound as empty text, never as NULL.
  Status BindText(int position, std::string_view value);
  // An empty byte list is bound as an empty BLOB, never as NULL.
  Status BindBlob(int position, std::span<const std::uint8_t> value);
  Status BindNull(int position);

  Result<StepResult> Step();
  // Steps until the statement is done, for statements that yield no rows.
  Status Run();

  // Columns count from 0, as the SELECT list. Each read fails, naming the column, when
  // the stored value has no faithful conversion.
  Result<std::int64_t> ColumnInt64(int column) const;
  Result<std::uint32_t> ColumnUint32(int column) const;
  Result<bool> ColumnBool(int column) const;
  Result<std::string> ColumnText(int column) const;
  // NULL and an empty BLOB both read as an empty list.
  Result<std::vector<std::uint8_t>> ColumnBlob(int column) const;
  Result<std::chrono::sys_seconds> ColumnTime(int column) const;
  bool ColumnIsNull(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use);

  Error ColumnError(int column, std::string_view problem) const;
  Status BindResult(int code) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool* in_use_;
};

}  // namespace corvane::database::sqlite
