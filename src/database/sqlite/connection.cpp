// Connection set-up, the per-connection statement cache, column conversions and the
// error (text and kind) of a failed SQLite call.
#include "database/sqlite/connection.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "database/datetime.h"

namespace corvane::database::sqlite {
namespace {

// Serialized mode even though a connection is never shared: it costs little and keeps a
// stray concurrent use safe. No SQLITE_OPEN_URI; PlainFileName covers builds that parse
// URIs anyway.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

// Serves error texts only. SQLITE_NULL has no case of its own and falls to the default.
std::string_view TypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The kind callers branch on. A missing row is never an SQLite failure (SQLITE_NOTFOUND is
// about file-control opcodes); the queries report it themselves.
ErrorKind KindOf(int extended) {
  // Compared with the extended codes, because the primary code is the same for every constraint.
  // Other constraint failures, such as a foreign key or NOT NULL, end up as kInternal.
  if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
    return ErrorKind::kConflict;
  }
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY. All variants of busy and locked thus count as kBusy.
  const int primary = extended & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return ErrorKind::kBusy;
  return ErrorKind::kInternal;
}

}  // namespace

// The v2 call also accepts a connection with unfinalized statements and puts the real closing off
// until they are gone, so the handle is not leaked.
void ConnectionCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

// Must be called before anything else uses the handle, since the message and the extended code are
// those of its latest call. A null db is allowed and gives the general text only.
Error SQLiteError(sqlite3* db, int code) {
  const int primary = code & 0xff;
  int extended = code;
  // Calls made before extended codes are on (opening) return the primary code only.
  if (db != nullptr && extended == primary && (sqlite3_extended_errcode(db) & 0xff) == primary) {
    // Taken only when the primary parts agree, so the code of some other failure is not mixed in:
    // 14 may become 526, but never 2067.
    extended = sqlite3_extended_errcode(db);
  }
  const std::string general = sqlite3_errstr(primary);
  std::string text = general;
  if (db != nullptr) {
    const std::string detail = sqlite3_errmsg(db);
    // SQLite often returns the general text as the detail too; it is then not repeated. A
    // duplicate key reads like "constraint failed: UNIQUE constraint failed: t.c (2067)".
    if (detail != general) text += ": " + detail;
  }
  text += " (" + std::to_string(extended) + ")";
  // Only the plain code 5 gets this mark; 517 does not, although KindOf gives both kBusy.
  if (extended == SQLITE_BUSY) text += " (SQLITE_BUSY)";
  return MakeError(std::move(text), KindOf(extended));
}

Result<std::string> PlainFileName(std::string_view path) {
  if (path.empty()) return Fail("database path is empty");
  // The name is passed on as a C string, which would end at the NUL: "a", NUL, "b" would open the
  // file "a".
  if (path.find('\0') != std::string_view::npos) return Fail("database path contains a NUL byte");
  // "file:..." would be taken as a URI when SQLite is built to parse URIs globally, and
  // ":memory:" names a private in-memory database; "./" makes both ordinary file names.
  if (path.starts_with("file:") || path == ":memory:") return "./" + std::string(path);
  return std::string(path);
}

Connection::Connection(ConnectionPtr db) : db_(std::move(db)) {}

Connection::~Connection() = default;

// Opens the file and sets up what each connection needs before use. The handle has an owner from
// the start, so every early return closes it.
Result<std::unique_ptr<Connection>> Connection::Open(std::string_view path) {
  // Every connection of the pool relies on SQLite's own locking of shared state.
  if (sqlite3_threadsafe() == 0) return Fail("SQLite is built without thread support");
  auto name = PlainFileName(path);
  if (!name) return std::unexpected(std::move(name.error()));

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name->c_str(), &raw, kOpenFlags, nullptr);
  ConnectionPtr db(raw);  // owns the handle even when the open failed
  if (rc != SQLITE_OK) return std::unexpected(SQLiteError(db.get(), rc));

  // From here on calls return extended codes themselves, which KindOf needs to recognise a
  // duplicate key.
  sqlite3_extended_result_codes(db.get(), 1);
  // Lets SQLite wait for another connection's lock for up to this long before a call gives up with
  // SQLITE_BUSY.
  if (const int busy = sqlite3_busy_timeout(db.get(), kBusyTimeoutMilliseconds);
      busy != SQLITE_OK) {
    return std::unexpected(SQLiteError(db.get(), busy));
  }
  std::unique_ptr<Connection> connection(new Connection(std::move(db)));
  // The setting belongs to the connection, not to the database file, so each newly opened one has
  // to make it.
  if (auto fk = connection->Exec("PRAGMA foreign_keys = ON"); !fk)
    return std::unexpected(std::move(fk.error()));
  return connection;
}

// For one-off statements: prepared outside the cache and finalized on return. The end of the
// parsed text is not asked for, so sql must hold a single statement; rows it yields are stepped
// over and dropped.
Status Connection::Exec(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0, &raw, nullptr);
  StatementPtr stmt(raw);
  if (rc != SQLITE_OK) return std::unexpected(SQLiteError(db_.get(), rc));
  if (!stmt) return {};  // only whitespace or comments
  for (;;) {
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) return {};
    if (step != SQLITE_ROW) return std::unexpected(SQLiteError(db_.get(), step));
  }
}

// Looks the statement up by its exact text, so two texts that differ by one space are two entries.
// The first use compiles it and later ones only reuse it.
Result<Statement> Connection::Prepare(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* raw = nullptr;
    // The flag tells SQLite that the statement will be kept for long, as the cache does.
    const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK) return std::unexpected(SQLiteError(db_.get(), rc));
    if (!stmt) return Fail("no statement in \"" + std::string(sql) + "\"");
    it = cache_.emplace(std::string(sql), Cached{std::move(stmt), false}).first;
  }
  // A second user of the same text would reset the rows and bindings of the first, so it is
  // refused until the first Statement is destroyed.
  if (it->second.in_use) return Fail("statement already in use on this connection: " + it->first);
  it->second.in_use = true;
  // The Statement borrows both the compiled statement and the address of the flag from the cache
  // entry, so it must be gone before Close clears the cache.
  return Statement(db_.get(), it->second.stmt.get(), &it->second.in_use);
}

std::int64_t Connection::LastInsertRowID() const { return sqlite3_last_insert_rowid(db_.get()); }

// Counts the rows of the latest INSERT, UPDATE or DELETE. A SELECT does not reset it, so read it
// right after the write.
std::int64_t Connection::Changes() const { return sqlite3_changes64(db_.get()); }

bool Connection::InAutocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

Status Connection::Close() {
  // sqlite3_close refuses while statements are unfinalized, so the cached ones have to go first.
  cache_.clear();
  const int rc = sqlite3_close(db_.get());
  if (rc != SQLITE_OK) return std::unexpected(SQLiteError(db_.get(), rc));  // the deleter retries
  (void)db_.release();
  return {};
}

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use)
    : db_(db), stmt_(stmt), in_use_(in_use) {}

// Empties the source, whose destructor then sees a null stmt_ and neither resets the statement nor
// frees it for others while the new owner uses it.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      in_use_(std::exchange(other.in_use_, nullptr)) {}

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // Gives the statement back to the cache rather than finalizing it. A reset keeps the bound
  // values, so they are cleared separately; otherwise the next user could run with this one's.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

Status Statement::BindResult(int code) const {
  if (code != SQLITE_OK) return std::unexpected(SQLiteError(db_, code));
  return {};
}

// Positions count from 1, unlike the column numbers of the readers below, which count from 0.
Status Statement::BindInt64(int position, std::int64_t value) {
  return BindResult(sqlite3_bind_int64(stmt_, position, value));
}

Status Statement::BindBool(int position, bool value) { return BindInt64(position, value ? 1 : 0); }

Status Statement::BindText(int position, std::string_view value) {
  // A null pointer would bind NULL; an empty text must stay a text.
  const char* data = value.data() != nullptr ? value.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text need not live until
  // the step.
  return BindResult(
      sqlite3_bind_text64(stmt_, position, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::BindBlob(int position, std::span<const std::uint8_t> value) {
  // An empty span may have a null pointer, which would bind NULL; a zero-length zeroblob stays a
  // blob.
  if (value.empty()) return BindResult(sqlite3_bind_zeroblob(stmt_, position, 0));
  return BindResult(
      sqlite3_bind_blob64(stmt_, position, value.data(), value.size(), SQLITE_TRANSIENT));
}

Status Statement::BindNull(int position) { return BindResult(sqlite3_bind_null(stmt_, position)); }

Result<StepResult> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::kRow;
  if (rc == SQLITE_DONE) return StepResult::kDone;
  return std::unexpected(SQLiteError(db_, rc));
}

// Steps until done and drops any rows on the way, for statements run for their effect.
Status Statement::Run() {
  for (;;) {
    auto step = Step();
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == StepResult::kDone) return {};
  }
}

Error Statement::ColumnError(int column, std::string_view problem) const {
  const char* name = sqlite3_column_name(stmt_, column);
  // The stored value is at fault, not the caller: to the store's users this is internal.
  return MakeError(
      "column " + std::string(name != nullptr ? name : "?") + ": " + std::string(problem),
      ErrorKind::kInternal);
}

// The type is checked first because SQLite would convert without complaint: NULL would read as 0
// and the text "12abc" as 12.
Result<std::int64_t> Statement::ColumnInt64(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) {
    return std::unexpected(
        ColumnError(column, "expected an integer, found " + std::string(TypeName(type))));
  }
  return sqlite3_column_int64(stmt_, column);
}

Result<std::uint32_t> Statement::ColumnUint32(int column) const {
  auto value = ColumnInt64(column);
  if (!value) return std::unexpected(std::move(value.error()));
  // 4294967295 still passes; -1 and 4294967296 are refused, where the cast alone would wrap them
  // to 4294967295 and 0.
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        ColumnError(column, "value " + std::to_string(*value) + " is outside 0..4294967295"));
  }
  return static_cast<std::uint32_t>(*value);
}

Result<bool> Statement::ColumnBool(int column) const {
  auto value = ColumnInt64(column);
  if (!value) return std::unexpected(std::move(value.error()));
  // The counterpart of BindBool, which writes only 0 and 1; a stored 2 is an error, not true.
  if (*value != 0 && *value != 1) {
    return std::unexpected(
        ColumnError(column, "boolean value " + std::to_string(*value) + " is not 0 or 1"));
  }
  return *value == 1;
}

Result<std::string> Statement::ColumnText(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // Only NULL is refused. A number is converted by SQLite, so a stored 42 reads as "42".
  if (type == SQLITE_NULL) return std::unexpected(ColumnError(column, "expected text, found NULL"));
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // Asked after the text, since fetching that may convert the value and change its length. Using
  // the size keeps NUL bytes inside the text.
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr)
    return std::unexpected(SQLiteError(db_, sqlite3_errcode(db_)));  // out of memory
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::vector<std::uint8_t>> Statement::ColumnBlob(int column) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both read as
  // empty. Where the difference matters, ask ColumnIsNull.
  if (data == nullptr || size <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(data, data + size);
}

Result<std::chrono::sys_seconds> Statement::ColumnTime(int column) const {
  const int type = sqlite3_column_type(stmt_, column);
  // Stricter than ColumnText, which would turn a stored number into text and leave the parser to
  // deal with it.
  if (type != SQLITE_TEXT) {
    return std::unexpected(ColumnError(
        column, "expected a date and time as text, found " + std::string(TypeName(type))));
  }
  auto text = ColumnText(column);
  if (!text) return std::unexpected(std::move(text.error()));
  auto instant = ParseDateTime(*text);
  if (!instant) return std::unexpected(ColumnError(column, instant.error().text()));
  return *instant;
}

// Ask this before reading the column: after a conversion SQLite leaves the reported type
// undefined.
bool Statement::ColumnIsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace corvane::database::sqlite
