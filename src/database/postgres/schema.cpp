// The tables, with the SQLite engine's table and column names, as ordered migrations; and the
// locked, versioned run of them at start.
#include "database/postgres/schema.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace corvane::database::postgres {
namespace {

// "corvane" in ASCII: any fixed number works, as long as nothing else in the database locks it.
constexpr std::int64_t kSchemaLock = 0x636f7276616e65;

constexpr std::string_view kVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "\tsingleton BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (singleton),\n"
    "\tversion BIGINT NOT NULL\n"
    ")";

// Version 1: everything the SQLite engine has today. Sequences never hand out a number twice,
// so a deleted user's id is never another's; sign counts are 32-bit unsigned, hence BIGINT.
constexpr std::array<std::string_view, 10> kVersion1 = {
    "CREATE TABLE IF NOT EXISTS users (\n"
    "\tid BIGSERIAL PRIMARY KEY,\n"
    "\temail TEXT UNIQUE NOT NULL,\n"
    "\tdisplay_name TEXT NOT NULL,\n"
    "\tapproved BOOLEAN DEFAULT FALSE,\n"
    "\tcreated_at TIMESTAMPTZ(0) DEFAULT date_trunc('second', CURRENT_TIMESTAMP)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS credentials (\n"
    "\tid BYTEA PRIMARY KEY,\n"
    "\tuser_id BIGINT NOT NULL,\n"
    "\tpublic_key BYTEA NOT NULL,\n"
    "\tattestation_type TEXT NOT NULL,\n"
    "\taaguid BYTEA,\n"
    "\tsign_count BIGINT DEFAULT 0,\n"
    "\tclone_warning BOOLEAN DEFAULT FALSE,\n"
    "\tcreated_at TIMESTAMPTZ(0) DEFAULT date_trunc('second', CURRENT_TIMESTAMP),\n"
    // SQLite's implicit row number, made explicit: a user's credentials list in the order
    // they were saved on either engine, also within one second.
    "\trowid BIGSERIAL NOT NULL,\n"
    "\tFOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_users_email ON users(email)",
    "CREATE INDEX IF NOT EXISTS idx_credentials_user_id ON credentials(user_id)",
    "CREATE TABLE IF NOT EXISTS credential_details (\n"
    "\tcredential_id BYTEA PRIMARY KEY REFERENCES credentials(id) ON DELETE CASCADE,\n"
    "\tname TEXT,\n"
    "\tlast_used_at TIMESTAMPTZ(0)\n"
    ")",
    // Times are Unix seconds, compared as integers against the injected clock.
    "CREATE TABLE IF NOT EXISTS enrolment_tokens (\n"
    "\tuser_id BIGINT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,\n"
    "\ttoken_hash BYTEA NOT NULL UNIQUE,\n"
    "\texpires_at BIGINT NOT NULL,\n"
    "\tused_at BIGINT\n"
    ")",
    // No foreign key: a deleted user's row must outlive the user, or their cookies would pass.
    "CREATE TABLE IF NOT EXISTS session_revocations (\n"
    "\tuser_id BIGINT PRIMARY KEY,\n"
    "\tnot_before BIGINT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS user_groups (\n"
    "\tuser_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tname TEXT NOT NULL,\n"
    "\tPRIMARY KEY (user_id, name)\n"
    ")",
    // The change counter every replica's refresher polls (see store.cpp).
    "CREATE TABLE IF NOT EXISTS data_version (\n"
    "\tsingleton BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (singleton),\n"
    "\tversion BIGINT NOT NULL\n"
    ")",
    "INSERT INTO data_version (version) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM data_version)",
};

// Version 2: a ceremony's challenge once a finish has used it, by its SHA-256, until the
// ceremony's expiry (Unix seconds): the row is what refuses a replay on every replica.
constexpr std::array<std::string_view, 2> kVersion2 = {
    "CREATE TABLE IF NOT EXISTS spent_challenges (\n"
    "\tchallenge_hash BYTEA PRIMARY KEY,\n"
    "\texpires_at BIGINT NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_spent_challenges_expires_at ON spent_challenges(expires_at)",
};

// Version 3: the OpenID Connect provider's signing keys (one per algorithm, so replicas starting
// together keep one), authorization codes, tokens and consents, as SQLite's version 7.
constexpr std::array<std::string_view, 9> kVersion3 = {
    "CREATE TABLE IF NOT EXISTS oidc_signing_keys (\n"
    "\tkid TEXT PRIMARY KEY,\n"
    "\talg TEXT NOT NULL UNIQUE,\n"
    "\tprivate_pem TEXT NOT NULL,\n"
    "\tcreated_at BIGINT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS oidc_authorization_codes (\n"
    "\tcode_hash BYTEA PRIMARY KEY,\n"
    "\tclient_id TEXT NOT NULL,\n"
    "\tuser_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tredirect_uri TEXT NOT NULL,\n"
    "\tscope TEXT NOT NULL,\n"
    "\tnonce TEXT,\n"
    "\tcode_challenge TEXT,\n"
    "\tauth_time BIGINT NOT NULL,\n"
    "\tamr TEXT NOT NULL,\n"
    "\tsid TEXT NOT NULL,\n"
    "\texpires_at BIGINT NOT NULL,\n"
    "\tused_at BIGINT\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_oidc_authorization_codes_user_id"
    " ON oidc_authorization_codes(user_id)",
    "CREATE INDEX IF NOT EXISTS idx_oidc_authorization_codes_expires_at"
    " ON oidc_authorization_codes(expires_at)",
    // No foreign key to the code: a family outlives its code, which goes a day after it expires.
    "CREATE TABLE IF NOT EXISTS oidc_tokens (\n"
    "\ttoken_hash BYTEA PRIMARY KEY,\n"
    "\tkind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')),\n"
    "\tclient_id TEXT NOT NULL,\n"
    "\tuser_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tfamily BYTEA NOT NULL,\n"
    "\tcode_hash BYTEA,\n"
    "\tscope TEXT NOT NULL,\n"
    "\tauth_time BIGINT NOT NULL,\n"
    "\tamr TEXT NOT NULL,\n"
    "\tsid TEXT NOT NULL,\n"
    "\tissued_at BIGINT NOT NULL,\n"
    "\texpires_at BIGINT NOT NULL,\n"
    "\tfamily_expires_at BIGINT,\n"
    "\trevoked_at BIGINT,\n"
    "\trotated_at BIGINT\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_oidc_tokens_family ON oidc_tokens(family)",
    "CREATE INDEX IF NOT EXISTS idx_oidc_tokens_code_hash ON oidc_tokens(code_hash)",
    "CREATE INDEX IF NOT EXISTS idx_oidc_tokens_user_id ON oidc_tokens(user_id)",
    "CREATE TABLE IF NOT EXISTS oidc_consents (\n"
    "\tuser_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tclient_id TEXT NOT NULL,\n"
    "\tscope TEXT NOT NULL,\n"
    "\tgranted_at BIGINT NOT NULL,\n"
    "\tPRIMARY KEY (user_id, client_id)\n"
    ")",
};

// Migration n (from 1) takes a database from version n - 1 to n; append, never edit.
constexpr std::array<std::span<const std::string_view>, 3> kMigrations = {
    std::span<const std::string_view>(kVersion1),
    std::span<const std::string_view>(kVersion2),
    std::span<const std::string_view>(kVersion3),
};

Status Run(Connection& connection, std::string_view sql, std::initializer_list<Param> params = {}) {
  if (auto done = connection.Exec(sql, params); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace

std::int64_t KnownSchemaVersion() { return static_cast<std::int64_t>(kMigrations.size()); }

Result<std::optional<SchemaMigration>> Migrate(Connection& connection) {
  auto transaction = Transaction::Begin(connection);
  if (!transaction) return std::unexpected(transaction.error());
  // Held to the end of the transaction: the second replica waits here, then sees the tables.
  if (auto locked = Run(connection, "SELECT pg_advisory_xact_lock($1)", {Param::Int(kSchemaLock)});
      !locked) {
    return std::unexpected(std::move(locked.error()));
  }
  if (auto made = Run(connection, kVersionTable); !made) {
    return std::unexpected(std::move(made.error()));
  }
  auto rows = connection.Exec("SELECT version FROM schema_version");
  if (!rows) return std::unexpected(rows.error());
  std::int64_t version = 0;
  if (rows->size() > 0) {
    auto read = rows->Int64(0, 0);
    if (!read) return std::unexpected(read.error());
    version = *read;
  }
  const std::int64_t known = KnownSchemaVersion();
  if (version > known) {
    // Worded as the SQLite engine words it, so the advice reads the same on either.
    return Fail("the database has schema version " + std::to_string(version) +
                    ", but this build knows only up to " + std::to_string(known) +
                    ": upgrade Corvane or restore a backup",
                ErrorKind::kUnsupported);
  }
  std::optional<SchemaMigration> migration;
  if (version == known) {
    if (auto committed = transaction->Commit(); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
    return migration;
  }

  for (std::int64_t next = version; next < known; ++next) {
    for (const std::string_view statement : kMigrations[static_cast<std::size_t>(next)]) {
      if (auto done = Run(connection, statement); !done) {
        return std::unexpected(
            Wrap("schema migration " + std::to_string(next + 1) + ": ", done.error()));
      }
    }
  }
  const std::string_view record = version == 0 ? "INSERT INTO schema_version (version) VALUES ($1)"
                                               : "UPDATE schema_version SET version = $1";
  if (auto recorded = Run(connection, record, {Param::Int(known)}); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  if (auto committed = transaction->Commit(); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  // A new database is not a migration, as on SQLite.
  if (version > 0) migration = SchemaMigration{static_cast<int>(version), static_cast<int>(known)};
  return migration;
}

}  // namespace corvane::database::postgres
