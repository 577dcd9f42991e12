// The statements of each schema step. Steps 1 to 5 predate recorded versions: a file of an
// earlier release may hold any of their tables already, so every one of them is IF NOT
// EXISTS and safe to run again. Steps after 5 only ever meet files that record their
// version and may change tables in place.
#include "database/sqlite/migrations.h"

#include <array>

namespace corvane::database::sqlite {
namespace {

// The text inside the parentheses is kept as SQLite stores it; existing files carry it.
constexpr std::array<std::string_view, 4> kOriginal = {
    "CREATE TABLE IF NOT EXISTS users (\n"
    "\t\t\tid INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "\t\t\temail TEXT UNIQUE NOT NULL,\n"
    "\t\t\tdisplay_name TEXT NOT NULL,\n"
    "\t\t\tapproved BOOLEAN DEFAULT FALSE,\n"
    "\t\t\tcreated_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    "\t\t)",
    "CREATE TABLE IF NOT EXISTS credentials (\n"
    "\t\t\tid BLOB PRIMARY KEY,\n"
    "\t\t\tuser_id INTEGER NOT NULL,\n"
    "\t\t\tpublic_key BLOB NOT NULL,\n"
    "\t\t\tattestation_type TEXT NOT NULL,\n"
    "\t\t\taaguid BLOB,\n"
    "\t\t\tsign_count INTEGER DEFAULT 0,\n"
    "\t\t\tclone_warning BOOLEAN DEFAULT FALSE,\n"
    "\t\t\tcreated_at DATETIME DEFAULT CURRENT_TIMESTAMP,\n"
    "\t\t\tFOREIGN KEY (user_id) REFERENCES users(id) ON DELETE CASCADE\n"
    "\t\t)",
    "CREATE INDEX IF NOT EXISTS idx_users_email ON users(email)",
    "CREATE INDEX IF NOT EXISTS idx_credentials_user_id ON credentials(user_id)",
};

// No foreign key: a deleted user's row must outlive the user, or their cookies would pass
// again.
constexpr std::array<std::string_view, 1> kSessionRevocations = {
    "CREATE TABLE IF NOT EXISTS session_revocations (\n"
    "\tuser_id INTEGER PRIMARY KEY,\n"
    "\tnot_before INTEGER NOT NULL\n"
    ")",
};

// What a person sees of their passkeys. A credential without a row has no name (the
// default applies) and has never signed in.
constexpr std::array<std::string_view, 1> kCredentialDetails = {
    "CREATE TABLE IF NOT EXISTS credential_details (\n"
    "\tcredential_id BLOB PRIMARY KEY REFERENCES credentials(id) ON DELETE CASCADE,\n"
    "\tname TEXT,\n"
    "\tlast_used_at DATETIME\n"
    ")",
};

// Sign-in links: one row per user, so a new link replaces the last. Times are Unix
// seconds, compared as integers against the injected clock.
constexpr std::array<std::string_view, 1> kEnrolmentTokens = {
    "CREATE TABLE IF NOT EXISTS enrolment_tokens (\n"
    "\tuser_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,\n"
    "\ttoken_hash BLOB NOT NULL UNIQUE,\n"
    "\texpires_at INTEGER NOT NULL,\n"
    "\tused_at INTEGER\n"
    ")",
};

// Group names are checked by the handler; the store keeps what it is given.
constexpr std::array<std::string_view, 1> kUserGroups = {
    "CREATE TABLE IF NOT EXISTS user_groups (\n"
    "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tname TEXT NOT NULL,\n"
    "\tPRIMARY KEY (user_id, name)\n"
    ")",
};

// A ceremony's challenge once a finish has used it, by its SHA-256, until the ceremony's
// expiry (Unix seconds): the row is what refuses a replay on every process.
constexpr std::array<std::string_view, 2> kSpentChallenges = {
    "CREATE TABLE IF NOT EXISTS spent_challenges (\n"
    "\tchallenge_hash BLOB PRIMARY KEY,\n"
    "\texpires_at INTEGER NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_spent_challenges_expires_at ON spent_challenges(expires_at)",
};

// The OpenID Connect provider's signing keys (one per algorithm, so replicas starting together
// keep one), authorization codes, tokens and consents. Codes and tokens by their SHA-256; times
// are Unix seconds.
constexpr std::array<std::string_view, 9> kOidc = {
    "CREATE TABLE IF NOT EXISTS oidc_signing_keys (\n"
    "\tkid TEXT PRIMARY KEY,\n"
    "\talg TEXT NOT NULL UNIQUE,\n"
    "\tprivate_pem TEXT NOT NULL,\n"
    "\tcreated_at INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS oidc_authorization_codes (\n"
    "\tcode_hash BLOB PRIMARY KEY,\n"
    "\tclient_id TEXT NOT NULL,\n"
    "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tredirect_uri TEXT NOT NULL,\n"
    "\tscope TEXT NOT NULL,\n"
    "\tnonce TEXT,\n"
    "\tcode_challenge TEXT,\n"
    "\tauth_time INTEGER NOT NULL,\n"
    "\tamr TEXT NOT NULL,\n"
    "\tsid TEXT NOT NULL,\n"
    "\texpires_at INTEGER NOT NULL,\n"
    "\tused_at INTEGER\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_oidc_authorization_codes_user_id"
    " ON oidc_authorization_codes(user_id)",
    "CREATE INDEX IF NOT EXISTS idx_oidc_authorization_codes_expires_at"
    " ON oidc_authorization_codes(expires_at)",
    // No foreign key to the code: a family outlives its code, which goes a day after it expires.
    "CREATE TABLE IF NOT EXISTS oidc_tokens (\n"
    "\ttoken_hash BLOB PRIMARY KEY,\n"
    "\tkind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')),\n"
    "\tclient_id TEXT NOT NULL,\n"
    "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tfamily BLOB NOT NULL,\n"
    "\tcode_hash BLOB,\n"
    "\tscope TEXT NOT NULL,\n"
    "\tauth_time INTEGER NOT NULL,\n"
    "\tamr TEXT NOT NULL,\n"
    "\tsid TEXT NOT NULL,\n"
    "\tissued_at INTEGER NOT NULL,\n"
    "\texpires_at INTEGER NOT NULL,\n"
    "\tfamily_expires_at INTEGER,\n"
    "\trevoked_at INTEGER,\n"
    "\trotated_at INTEGER\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_oidc_tokens_family ON oidc_tokens(family)",
    "CREATE INDEX IF NOT EXISTS idx_oidc_tokens_code_hash ON oidc_tokens(code_hash)",
    "CREATE INDEX IF NOT EXISTS idx_oidc_tokens_user_id ON oidc_tokens(user_id)",
    "CREATE TABLE IF NOT EXISTS oidc_consents (\n"
    "\tuser_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,\n"
    "\tclient_id TEXT NOT NULL,\n"
    "\tscope TEXT NOT NULL,\n"
    "\tgranted_at INTEGER NOT NULL,\n"
    "\tPRIMARY KEY (user_id, client_id)\n"
    ")",
};

// In the order the releases added them; a new step goes at the end with the next number.
constexpr std::array<Migration, 7> kMigrations = {{
    {1, "users and credentials", kOriginal},
    {2, "session revocations", kSessionRevocations},
    {3, "passkey names and last use", kCredentialDetails},
    {4, "sign-in links", kEnrolmentTokens},
    {5, "groups", kUserGroups},
    {6, "spent ceremony challenges", kSpentChallenges},
    {7, "OpenID Connect provider", kOidc},
}};

}  // namespace

std::span<const Migration> Migrations() { return kMigrations; }

int CurrentSchemaVersion() { return kMigrations.back().version; }

}  // namespace corvane::database::sqlite
