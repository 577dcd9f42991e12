// The session settings, the parameter and row conversions, and the mapping from libpq's
// and the server's failures to the store's error kinds.
#include "database/postgres/connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "common/ascii.h"

namespace corvane::database::postgres {
namespace {

// Type oids from PostgreSQL's catalogue (pg_type.dat); fixed since the first releases.
constexpr unsigned kBoolOid = 16;
constexpr unsigned kByteaOid = 17;
constexpr unsigned kInt8Oid = 20;

constexpr std::string_view kUnreachable = "the database is unreachable: ";

// Error texts become one log line: libpq's line breaks and tab indents become single spaces.
std::string OneLine(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == '\n' || c == '\t' || c == '\r' || c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

bool SessionGone(std::string_view sqlstate) {
  return sqlstate.starts_with("08") || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

ErrorKind KindOf(std::string_view sqlstate) {
  if (sqlstate == "23505") return ErrorKind::kConflict;
  if (sqlstate == "55P03" || sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "57014") {
    return ErrorKind::kBusy;
  }
  return ErrorKind::kInternal;
}

// The connect_timeout libpq applies to each address it tries: the URL's own, else ours; libpq
// reads anything from 1 as at least 2 seconds, and 0 or less (or no number) as no limit.
int ConnectTimeoutSeconds(const PostgresUrl& url, int ours) {
  const auto given = url.Param("connect_timeout");
  if (!given) return ours;
  int seconds = 0;
  const auto [end, ec] = std::from_chars(given->data(), given->data() + given->size(), seconds);
  if (ec != std::errc{} || end != given->data() + given->size() || seconds <= 0) return 0;
  return std::max(seconds, 2);
}

void IgnoreNotice(void*, const char*) {
  // CREATE ... IF NOT EXISTS and the like report notices; standard error is the log, and
  // libpq's default would print them there.
}

}  // namespace

void ConnectionFinisher::operator()(pg_conn* conn) const { PQfinish(conn); }
void ResultClearer::operator()(pg_result* result) const { PQclear(result); }

Param Param::Text(std::string_view text) { return Param(std::string(text), false, 0); }
Param Param::Int(std::int64_t value) { return Param(std::to_string(value), false, kInt8Oid); }
Param Param::Bool(bool value) { return Param(value ? "true" : "false", false, kBoolOid); }
Param Param::Bytes(std::span<const std::uint8_t> bytes) {
  return Param(std::string(bytes.begin(), bytes.end()), true, kByteaOid);
}
Param Param::Null() { return Param(std::nullopt, false, 0); }

Rows::Rows(ResultPtr result) : result_(std::move(result)) {}

int Rows::size() const { return PQntuples(result_.get()); }

std::int64_t Rows::Affected() const {
  const char* text = PQcmdTuples(result_.get());
  std::int64_t n = 0;
  std::from_chars(text, text + std::strlen(text), n);
  return n;
}

std::string_view Rows::CommandTag() const { return PQcmdStatus(result_.get()); }

bool Rows::IsNull(int row, int column) const {
  return PQgetisnull(result_.get(), row, column) == 1;
}

std::unexpected<Error> Rows::unreadable(int column, std::string_view as) const {
  const char* name = PQfname(result_.get(), column);
  return Fail("cannot read column " + std::string(name != nullptr ? name : "?") + " as " +
              std::string(as));
}

Result<const char*> Rows::value(int row, int column) const {
  if (row < 0 || row >= size() || column < 0 || column >= PQnfields(result_.get())) {
    return Fail("no row " + std::to_string(row) + ", column " + std::to_string(column));
  }
  if (IsNull(row, column)) return unreadable(column, "a value: it is NULL");
  return PQgetvalue(result_.get(), row, column);
}

Result<std::string> Rows::Text(int row, int column) const {
  auto text = value(row, column);
  if (!text) return std::unexpected(text.error());
  return std::string(*text, PQgetlength(result_.get(), row, column));
}

Result<std::int64_t> Rows::Int64(int row, int column) const {
  auto text = value(row, column);
  if (!text) return std::unexpected(text.error());
  const char* end = *text + PQgetlength(result_.get(), row, column);
  std::int64_t n = 0;
  const auto [stop, ec] = std::from_chars(*text, end, n);
  if (ec != std::errc{} || stop != end) return unreadable(column, "an integer");
  return n;
}

Result<bool> Rows::Bool(int row, int column) const {
  auto text = value(row, column);
  if (!text) return std::unexpected(text.error());
  if (std::strcmp(*text, "t") == 0) return true;
  if (std::strcmp(*text, "f") == 0) return false;
  return unreadable(column, "a boolean");
}

// BYTEA in text form is "\x" and two hex digits a byte (bytea_output, set at connect).
Result<std::vector<std::uint8_t>> Rows::Bytes(int row, int column) const {
  auto text = value(row, column);
  if (!text) return std::unexpected(text.error());
  const std::string_view hex(*text, PQgetlength(result_.get(), row, column));
  if (!hex.starts_with("\\x") || hex.size() % 2 != 0) return unreadable(column, "bytes");
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2 - 1);
  for (std::size_t i = 2; i < hex.size(); i += 2) {
    const int high = AsciiHexValue(hex[i]);
    const int low = AsciiHexValue(hex[i + 1]);
    if (high < 0 || low < 0) return unreadable(column, "bytes");
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

Connection::Connection(ConnectionPtr conn, std::vector<std::string> secrets,
                       std::chrono::milliseconds reply_deadline)
    : conn_(std::move(conn)), secrets_(std::move(secrets)), reply_deadline_(reply_deadline) {}

Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::Open(const PostgresUrl& url,
                                                     const ConnectOptions& options) {
  // Keywords are applied in order and the URL comes last, so its own settings win.
  const std::string connect_timeout = std::to_string(options.connect_timeout_seconds);
  const std::array<const char*, 4> keywords = {"connect_timeout", "fallback_application_name",
                                               "dbname", nullptr};
  const std::array<const char*, 4> values = {connect_timeout.c_str(), "corvane", url.text().c_str(),
                                             nullptr};
  const auto started = std::chrono::steady_clock::now();
  ConnectionPtr conn(PQconnectdbParams(keywords.data(), values.data(), 1));
  if (conn == nullptr) return Fail("cannot allocate a database connection");
  std::unique_ptr<Connection> connection(
      new Connection(std::move(conn), url.Secrets(), options.reply_deadline));
  if (PQstatus(connection->conn_.get()) != CONNECTION_OK) {
    Error error = connection->failure(nullptr);
    // libpq says only "timeout expired". It counts its deadline from a whole second of the
    // wall clock, so a cut-off attempt has lasted at least the timeout less one second; a
    // refusal or a missing socket fails in milliseconds.
    const int timeout = ConnectTimeoutSeconds(url, options.connect_timeout_seconds);
    if (timeout > 0 &&
        std::chrono::steady_clock::now() - started >= std::chrono::seconds(timeout - 1)) {
      error.kind = ErrorKind::kBusy;
    }
    return std::unexpected(std::move(error));
  }
  PQsetNoticeProcessor(connection->conn_.get(), IgnoreNotice, nullptr);
  // Statements are sent without blocking, so a server that stops reading cannot hold a
  // thread in send() past the reply deadline either.
  if (PQsetnonblocking(connection->conn_.get(), 1) != 0) {
    return std::unexpected(connection->failure(nullptr));
  }

  const std::string timeout = std::to_string(options.statement_timeout.count());
  for (const std::string& setting :
       {"SET statement_timeout = " + timeout, std::string("SET bytea_output = 'hex'")}) {
    if (auto set = connection->Exec(setting); !set) return std::unexpected(set.error());
  }
  return connection;
}

Result<Rows> Connection::Exec(std::string_view sql, std::initializer_list<Param> params) {
  return Exec(sql, std::span<const Param>(params.begin(), params.size()));
}

Result<Rows> Connection::Exec(std::string_view sql, std::span<const Param> params) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  std::vector<unsigned> types;
  for (const Param& param : params) {
    values.push_back(param.value_ ? param.value_->data() : nullptr);
    lengths.push_back(param.value_ ? static_cast<int>(param.value_->size()) : 0);
    formats.push_back(param.binary_ ? 1 : 0);
    types.push_back(param.type_);
  }
  if (timed_out_) return GiveUp();
  const auto deadline = std::chrono::steady_clock::now() + reply_deadline_;
  const std::string text(sql);
  if (PQsendQueryParams(conn_.get(), text.c_str(), static_cast<int>(params.size()), types.data(),
                        values.data(), lengths.data(), formats.data(), 0) == 0) {
    return std::unexpected(failure(nullptr));
  }
  for (int flushed = PQflush(conn_.get()); flushed != 0; flushed = PQflush(conn_.get())) {
    if (flushed < 0) return std::unexpected(failure(nullptr));
    // The server may answer (an error) before it has read everything.
    if (!await(POLLOUT | POLLIN, deadline)) return GiveUp();
    if (PQconsumeInput(conn_.get()) == 0) return std::unexpected(failure(nullptr));
  }
  // One statement gives one result; as PQexec does, an error among them is the one kept.
  ResultPtr result;
  for (;;) {
    while (PQisBusy(conn_.get()) != 0) {
      if (!await(POLLIN, deadline)) return GiveUp();
      if (PQconsumeInput(conn_.get()) == 0) return std::unexpected(failure(nullptr));
    }
    ResultPtr next(PQgetResult(conn_.get()));
    if (next == nullptr) break;
    const ExecStatusType status = PQresultStatus(next.get());
    if (result == nullptr || (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)) {
      result = std::move(next);
    }
  }
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(failure(result.get()));
  }
  return Rows(std::move(result));
}

bool Connection::await(short events, std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{PQsocket(conn_.get()), events, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // libpq's next read reports the fault
  }
}

// The statement may still run once the server answers again, so the session's state is
// unknown: it is never used again. The server's statement_timeout ends the statement there;
// a cancel request would wait on the same silent server.
std::unexpected<Error> Connection::GiveUp() {
  timed_out_ = true;
  return Fail(
      "the database did not answer within " + std::to_string(reply_deadline_.count()) + " ms",
      ErrorKind::kBusy);
}

bool Connection::Broken() const { return timed_out_ || PQstatus(conn_.get()) == CONNECTION_BAD; }

bool Connection::Lost() {
  // An idle session has nothing to read unless the server spoke: typically a FATAL error
  // (an administrator shutdown), then the end of the stream. Each round reads what has come;
  // libpq notices the end only on a read after the message.
  for (int round = 0; round < 4 && !Broken(); ++round) {
    pollfd fd{PQsocket(conn_.get()), POLLIN, 0};
    if (::poll(&fd, 1, 0) <= 0) break;
    if (PQconsumeInput(conn_.get()) == 0) break;
    (void)PQisBusy(conn_.get());
  }
  return Broken();
}

Error Connection::failure(const pg_result* result) const {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string_view sqlstate = state != nullptr ? state : "";
  // The primary message alone: the detail line may quote the row's values. Without a server
  // error (a refused connect, a closed socket) libpq's own words are all there is.
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  const std::string text = primary != nullptr && !sqlstate.empty()
                               ? scrubbed(OneLine(primary)) + " (" + std::string(sqlstate) + ")"
                               : scrubbed(OneLine(PQerrorMessage(conn_.get())));
  if (Broken() || SessionGone(sqlstate)) return MakeError(std::string(kUnreachable) + text);
  return MakeError(text, KindOf(sqlstate));
}

std::string Connection::scrubbed(std::string text) const {
  for (const std::string& secret : secrets_) {
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

Result<Transaction> Transaction::Begin(Connection& connection) {
  if (auto begun = connection.Exec("BEGIN"); !begun) return std::unexpected(begun.error());
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // A lost session has already been rolled back by the server.
  if (connection_ != nullptr && !connection_->Broken()) (void)connection_->Exec("ROLLBACK");
}

Status Transaction::Commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  auto done = connection->Exec("COMMIT");
  if (!done) return std::unexpected(done.error());
  if (done->CommandTag() != "COMMIT") return Fail("the transaction was rolled back");
  return {};
}

}  // namespace corvane::database::postgres
