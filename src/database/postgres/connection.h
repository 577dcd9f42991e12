// Our thin RAII layer over libpq: an owned connection, the parameters of a statement, the
// rows it returned, and the store's error kinds for PostgreSQL's failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/postgres/postgres_url.h"

struct pg_conn;
struct pg_result;

namespace corvane::database::postgres {

struct ConnectionFinisher {
  void operator()(pg_conn* conn) const;
};
struct ResultClearer {
  void operator()(pg_result* result) const;
};
using ConnectionPtr = std::unique_ptr<pg_conn, ConnectionFinisher>;
using ResultPtr = std::unique_ptr<pg_result, ResultClearer>;

struct ConnectOptions {
  // Set on the session at connect: a statement the server is still running past it is
  // cancelled there, and the session stays usable.
  std::chrono::milliseconds statement_timeout{5000};
  // How long a statement waits for the server's answer at all. The server's own timeout
  // cannot end a wait on a server that has stopped answering (a paused host, a silent
  // network); past this the session is given up.
  std::chrono::milliseconds reply_deadline{5000};
  // libpq waits forever for an unanswering host without one; a URL's own connect_timeout wins.
  int connect_timeout_seconds = 5;
};

// One statement parameter. Text, integers and booleans go as text in PostgreSQL's input
// syntax; bytes go binary, so BYTEA needs no escaping.
class Param {
 public:
  static Param Text(std::string_view text);
  static Param Int(std::int64_t value);
  static Param Bool(bool value);
  static Param Bytes(std::span<const std::uint8_t> bytes);
  static Param Null();

 private:
  friend class Connection;
  Param(std::optional<std::string> value, bool binary, unsigned type)
      : value_(std::move(value)), binary_(binary), type_(type) {}

  std::optional<std::string> value_;
  bool binary_;
  unsigned type_;  // the type's oid, or 0 for the server to infer it from the statement
};

// The rows of one finished statement, read in text form. Every read names its column when it
// fails.
class Rows {
 public:
  int size() const;
  // Rows an INSERT, UPDATE or DELETE wrote.
  std::int64_t Affected() const;
  // The command tag, e.g. "INSERT 0 1"; "ROLLBACK" for a COMMIT of an aborted transaction.
  std::string_view CommandTag() const;

  bool IsNull(int row, int column) const;
  Result<std::string> Text(int row, int column) const;
  Result<std::int64_t> Int64(int row, int column) const;
  Result<bool> Bool(int row, int column) const;
  Result<std::vector<std::uint8_t>> Bytes(int row, int column) const;

 private:
  friend class Connection;
  explicit Rows(ResultPtr result);
  Result<const char*> value(int row, int column) const;
  std::unexpected<Error> unreadable(int column, std::string_view as) const;

  ResultPtr result_;
};

// One open session, set up for the store. Not for two threads at once; the pool lends it to
// one user at a time.
//
// Failures carry the store's kinds: SQLSTATE 23505 (a unique key) is kConflict; 55P03 (lock
// not available), 40001 (serialization), 40P01 (deadlock) and 57014 (the statement timeout)
// are kBusy, and so is a reply or a connect that did not come within its deadline; a
// connection that cannot be made or is lost (class 08, 57P01-57P03 shutdown, a dead socket)
// is kInternal with a text that says the database is unreachable; everything else is
// kInternal. No text ever holds the URL's secrets.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open(const PostgresUrl& url,
                                                  const ConnectOptions& options = {});

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // One statement with its parameters as $1, $2, ... (never spliced into the text). Its
  // answer must come within the reply deadline; past it the session is given up: Broken and
  // TimedOut from then on, with the statement's fate unknown.
  Result<Rows> Exec(std::string_view sql, std::initializer_list<Param> params = {});
  Result<Rows> Exec(std::string_view sql, std::span<const Param> params);

  // True once libpq knows the session is gone (after a failure, or from Lost()), or once a
  // reply did not come in time: the pool then closes the session instead of lending it again.
  bool Broken() const;
  // A reply did not come within the deadline: the server is there but not answering, and a
  // second try would only wait as long again.
  bool TimedOut() const { return timed_out_; }
  // Reads what the server may have sent while the session sat idle, without a round trip:
  // true when it has closed the session (a restart, an administrator) since the last use.
  bool Lost();

 private:
  Connection(ConnectionPtr conn, std::vector<std::string> secrets,
             std::chrono::milliseconds reply_deadline);
  // Waits until the socket is ready for `events` or the deadline passes; false then.
  bool await(short events, std::chrono::steady_clock::time_point deadline) const;
  std::unexpected<Error> GiveUp();
  Error failure(const pg_result* result) const;
  std::string scrubbed(std::string text) const;

  ConnectionPtr conn_;
  std::vector<std::string> secrets_;
  std::chrono::milliseconds reply_deadline_;
  bool timed_out_ = false;
};

// A transaction on `connection`, rolled back when it goes out of scope uncommitted.
class Transaction {
 public:
  static Result<Transaction> Begin(Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // A transaction the server had already aborted reports its COMMIT as a failure.
  Status Commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace corvane::database::postgres
