// The store's tests that hold for every engine: each runs once on a fresh SQLite file and once
// on a fresh PostgreSQL database of the binary's server, through DB, and looks behind the
// store's back with the few raw statements written for each engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "database/db.h"
#include "support/postgres_server.h"
#include "test_support.h"

namespace corvane::metrics {
class Registry;
}

namespace corvane::database::testing {

enum class EngineKind { kSqlite, kPostgres };

// The part of the test's name that says which engine ran it.
inline std::string EngineName(const ::testing::TestParamInfo<EngineKind>& info) {
  return info.param == EngineKind::kSqlite ? "sqlite" : "postgres";
}

inline void PrintTo(EngineKind engine, std::ostream* out) {
  *out << (engine == EngineKind::kSqlite ? "sqlite" : "postgres");
}

// The binary's server, started when a PostgreSQL case first asks for it; null without
// PostgreSQL.
test_support::PostgresServer* EngineServer();

// What a failure says on each engine: the kinds agree, texts that quote the engine do not.
struct EngineTexts {
  std::string_view sqlite;
  std::string_view postgres;
};

class EngineTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  void SetUp() override {
    if (IsPostgres()) {
      if (EngineServer() == nullptr) {
        if (std::getenv("CI") != nullptr) {
          GTEST_FAIL() << "PostgreSQL 15 is not installed; scripts/install-deps --test installs it";
        }
        GTEST_SKIP() << "PostgreSQL 15 is not installed: the PostgreSQL half is skipped";
      }
      static int created = 0;
      database_ = "engines_" + std::to_string(++created);
      url_ = EngineServer()->CreateDatabase(database_);
    }
    db_ = Open();
  }

  bool IsPostgres() const { return GetParam() == EngineKind::kPostgres; }
  std::string_view Text(const EngineTexts& texts) const {
    return IsPostgres() ? texts.postgres : texts.sqlite;
  }

  // Another handle on the same file or database, as a second process would hold.
  std::unique_ptr<DB> Open(metrics::Registry* metrics = nullptr) const {
    auto db = IsPostgres() ? DB::NewPostgres(url_, metrics) : DB::New(dir_.File(), metrics);
    if (!db) throw std::runtime_error("open the store: " + db.error().text());
    return std::move(*db);
  }

  User Create(std::string_view email, bool approved = false) const {
    return CreateUser(*db_, email, "Someone", approved);
  }

  // Behind the store's back; `sqlite` and `postgres` are the same statement for each engine.
  void Exec(std::string_view sqlite, std::string_view postgres) const {
    if (IsPostgres()) {
      EngineServer()->Psql(database_, postgres);
    } else {
      ExecRaw(*OpenRaw(dir_.File()), sqlite);
    }
  }
  void Exec(std::string_view sql) const { Exec(sql, sql); }

  std::int64_t Count(std::string_view table) const {
    const std::string sql = "SELECT count(*) FROM " + std::string(table);
    if (IsPostgres()) return std::stoll(EngineServer()->Psql(database_, sql));
    return QueryInt(*OpenRaw(dir_.File()), sql);
  }

  // A user's creation time as if written at `utc` ("2024-05-17 08:03:09"), in each engine's
  // own form for the column.
  void SetCreatedAt(std::string_view email, std::string_view utc) const {
    const std::string where = " WHERE email = '" + std::string(email) + "'";
    Exec("UPDATE users SET created_at = '" + std::string(utc) + "'" + where,
         "UPDATE users SET created_at = TIMESTAMPTZ '" + std::string(utc) + "+00'" + where);
  }

  // True when no operation left a lock or an open transaction behind: on SQLite another
  // connection could take the write lock; on PostgreSQL no session of the store is inside a
  // transaction.
  bool NothingHeld() const {
    if (!IsPostgres()) return FileIsUnlocked(dir_.File());
    return EngineServer()->Psql(database_,
                                "SELECT count(*) FROM pg_stat_activity"
                                " WHERE datname = current_database() AND pid <> pg_backend_pid()"
                                " AND state NOT IN ('idle')") == "0\n";
  }

  TempDir dir_;
  std::string database_;
  std::string url_;
  std::unique_ptr<DB> db_;
};

}  // namespace corvane::database::testing
