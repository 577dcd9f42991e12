// Helpers shared by the store's tests: a fresh temporary directory per test, the store
// on it, and direct SQL on the file behind the store's back.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database/db.h"
#include "database/sqlite/connection.h"
#include "support/test_support.h"

namespace corvane::database::testing {

using sqlite::Connection;
using sqlite::StepResult;

// A fresh directory per test; the store's file in it is "corvane.db" unless named.
class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("database-test") {}
  std::string File(std::string_view name = "corvane.db") const {
    return test_support::TempDir::File(name);
  }
};

// Failures throw, which the test framework reports as a failed test.
inline std::unique_ptr<Connection> OpenRaw(const std::string& path) {
  auto connection = Connection::Open(path);
  if (!connection) throw std::runtime_error("open " + path + ": " + connection.error().text());
  return std::move(*connection);
}

inline void ExecRaw(Connection& connection, std::string_view sql) {
  if (auto done = connection.Exec(sql); !done) {
    throw std::runtime_error(std::string(sql) + ": " + done.error().text());
  }
}

// The first column of every row, as text; write coalesce(x, 'NULL') for columns that may be NULL.
inline std::vector<std::string> QueryTexts(Connection& connection, std::string_view sql) {
  auto stmt = connection.Prepare(sql);
  if (!stmt) throw std::runtime_error(std::string(sql) + ": " + stmt.error().text());
  std::vector<std::string> rows;
  for (;;) {
    auto step = stmt->Step();
    if (!step) throw std::runtime_error(std::string(sql) + ": " + step.error().text());
    if (*step == StepResult::kDone) return rows;
    auto text = stmt->ColumnText(0);
    if (!text) throw std::runtime_error(std::string(sql) + ": " + text.error().text());
    rows.push_back(std::move(*text));
  }
}

inline std::int64_t QueryInt(Connection& connection, std::string_view sql) {
  auto stmt = connection.Prepare(sql);
  if (!stmt) throw std::runtime_error(std::string(sql) + ": " + stmt.error().text());
  auto step = stmt->Step();
  if (!step || *step != StepResult::kRow) throw std::runtime_error(std::string(sql) + ": no row");
  auto value = stmt->ColumnInt64(0);
  if (!value) throw std::runtime_error(std::string(sql) + ": " + value.error().text());
  return *value;
}

// True when another connection could take the file's write lock right now, that is when
// no connection of the store still holds a read or write lock.
inline bool FileIsUnlocked(const std::string& path) {
  auto probe = OpenRaw(path);
  ExecRaw(*probe, "PRAGMA busy_timeout = 0");
  if (!probe->Exec("BEGIN EXCLUSIVE")) return false;
  ExecRaw(*probe, "ROLLBACK");
  return true;
}

// The store opened on `path`; failures throw.
inline std::unique_ptr<DB> OpenDB(const std::string& path) {
  auto db = DB::New(path);
  if (!db) throw std::runtime_error("New: " + db.error().text());
  return std::move(*db);
}

inline User CreateUser(const DB& db, std::string_view email, std::string_view name = "Someone",
                       bool approved = false) {
  auto user = db.CreateUserWithApproval(email, name, approved);
  if (!user) throw std::runtime_error("CreateUserWithApproval: " + user.error().text());
  return *user;
}

// The error of a failed operation; none when it unexpectedly succeeded.
template <typename R>
std::optional<Error> FailureOf(const R& result) {
  if (result) return std::nullopt;
  return result.error();
}

// A plausible credential of `user_id`, its id and key made distinct by `tag`.
inline Credential CredentialFor(std::int64_t user_id, std::uint8_t tag) {
  return Credential{
      .ID = {tag, 0x01, 0x02, 0x03},
      .UserID = user_id,
      .PublicKey = {0xa5, 0x01, 0x02, 0x03, 0x26, tag},
      .AttestationType = "none",
      .AAGUID = std::vector<std::uint8_t>(16, tag),
      .SignCount = 7,
      .CloneWarning = false,
      .CreatedAt = {},
  };
}

}  // namespace corvane::database::testing
