// Each query's statement in PostgreSQL's dialect (kept to what other engines that speak it also
// accept), and the columns of each row kind it reads.
#include "database/postgres/queries.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "database/columns.h"

namespace corvane::database::postgres {
namespace {

// One row of a statement's answer, read as the columns' readers ask.
class Row {
 public:
  // Keeps a reference, so a Row must not outlive its Rows. QueryOne and QueryAll build one just
  // for the call of the reader, and the record that comes back must own its data.
  Row(const Rows& rows, int index) : rows_(rows), index_(index) {}

  // The column tables below name these methods as template arguments, so a changed signature has
  // to fit the readers there.
  bool ColumnIsNull(int column) const { return rows_.IsNull(index_, column); }
  Result<std::int64_t> ColumnInt64(int column) const { return rows_.Int64(index_, column); }
  Result<std::string> ColumnText(int column) const { return rows_.Text(index_, column); }
  Result<bool> ColumnBool(int column) const { return rows_.Bool(index_, column); }
  Result<std::vector<std::uint8_t>> ColumnBytes(int column) const {
    return rows_.Bytes(index_, column);
  }
  // Times are selected as whole Unix seconds.
  Result<std::chrono::sys_seconds> ColumnTime(int column) const {
    // The statement has already turned the timestamp into a BIGINT, so this is an ordinary integer
    // read, and its error is passed on as it came.
    auto seconds = rows_.Int64(index_, column);
    if (!seconds) return std::unexpected(std::move(seconds.error()));
    return std::chrono::sys_seconds(std::chrono::seconds(*seconds));
  }

 private:
  const Rows& rows_;
  int index_;
};

// Each entry pairs the SQL for one column with the reader for that position, so the select list
// and the reading code cannot drift apart. Count has to grow with the entries: more entries than
// Count do not compile.
template <typename Record, std::size_t Count>
using Columns = std::array<Column<Record, Row>, Count>;

// NULL where the column's default was bypassed keeps the member's default, as SQLite's engine
// reads it.
Status ReadSignCount(const Row& row, int position, Credential& credential) {
  // Success without a write: the member keeps the value it had.
  if (row.ColumnIsNull(position)) return {};
  auto count = row.ColumnInt64(position);
  if (!count) return std::unexpected(std::move(count.error()));
  // PostgreSQL's integers are signed and can hold values the member cannot. 4294967295 passes;
  // 4294967296 is refused here, where the cast alone would turn it into 0.
  if (*count < 0 || *count > std::numeric_limits<std::uint32_t>::max()) {
    return Fail("cannot read column sign_count as a 32-bit unsigned integer");
  }
  credential.SignCount = static_cast<std::uint32_t>(*count);
  return {};
}

// created_at is a timestamp in this table, so it is converted to Unix seconds in the statement,
// and ColumnTime reads it as an integer.
constexpr Columns<User, 5> kUserColumns = {{
    {"id", Field<&User::ID, &Row::ColumnInt64>},
    {"email", Field<&User::Email, &Row::ColumnText>},
    {"display_name", Field<&User::DisplayName, &Row::ColumnText>},
    {"approved", FieldUnlessNull<&User::Approved, &Row::ColumnBool>},
    {"CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT)",
     FieldUnlessNull<&User::CreatedAt, &Row::ColumnTime>},
}};
// The '@' marks where a table alias goes: "c." in the joined passkey statement, where a bare
// column name could be ambiguous. That lets one table serve both the plain and the joined query.
constexpr Columns<Credential, 8> kCredentialColumns = {{
    {"@id", Field<&Credential::ID, &Row::ColumnBytes>},
    {"@user_id", Field<&Credential::UserID, &Row::ColumnInt64>},
    {"@public_key", Field<&Credential::PublicKey, &Row::ColumnBytes>},
    {"@attestation_type", Field<&Credential::AttestationType, &Row::ColumnText>},
    {"@aaguid", FieldUnlessNull<&Credential::AAGUID, &Row::ColumnBytes>},
    {"@sign_count", ReadSignCount},
    {"@clone_warning", FieldUnlessNull<&Credential::CloneWarning, &Row::ColumnBool>},
    {"CAST(EXTRACT(EPOCH FROM @created_at) AS BIGINT)",
     FieldUnlessNull<&Credential::CreatedAt, &Row::ColumnTime>},
}};
// After the credential's columns.
constexpr Columns<Passkey, 2> kPasskeyDetailColumns = {{
    {"d.name", OptionalField<&Passkey::name, &Row::ColumnText>},
    {"CAST(EXTRACT(EPOCH FROM d.last_used_at) AS BIGINT)",
     OptionalField<&Passkey::last_used_at, &Row::ColumnTime>},
}};
// not_before is already stored as Unix seconds, which is why it is read without EXTRACT.
constexpr Columns<Revocation, 2> kRevocationColumns = {{
    {"user_id", Field<&Revocation::user_id, &Row::ColumnInt64>},
    {"not_before", Field<&Revocation::not_before, &Row::ColumnInt64>},
}};
constexpr Columns<GroupMembership, 2> kGroupMembershipColumns = {{
    {"user_id", Field<&GroupMembership::user_id, &Row::ColumnInt64>},
    {"name", Field<&GroupMembership::group, &Row::ColumnText>},
}};
// Only whether the token was used is read, not when. IS NOT NULL yields true or false and never
// NULL, so no null case is needed for it.
constexpr Columns<EnrolmentToken, 3> kEnrolmentTokenColumns = {{
    {"user_id", Field<&EnrolmentToken::UserID, &Row::ColumnInt64>},
    {"expires_at", Field<&EnrolmentToken::ExpiresAt, &Row::ColumnInt64>},
    {"used_at IS NOT NULL", Field<&EnrolmentToken::Used, &Row::ColumnBool>},
}};

// created_at is an integer here, unlike the timestamp of the same name in users and credentials,
// so it needs no conversion.
constexpr Columns<StoredSigningKey, 4> kSigningKeyColumns = {{
    {"kid", Field<&StoredSigningKey::kid, &Row::ColumnText>},
    {"alg", Field<&StoredSigningKey::alg, &Row::ColumnText>},
    {"private_pem", Field<&StoredSigningKey::private_pem, &Row::ColumnText>},
    {"created_at", Field<&StoredSigningKey::created_at, &Row::ColumnInt64>},
}};
// used_at is not part of kInsertAuthorizationCode; kUseAuthorizationCode is the statement that
// fills it. Until then the optional member is how a reader sees that the code is unused.
constexpr Columns<AuthorizationCode, 12> kAuthorizationCodeColumns = {{
    {"code_hash", Field<&AuthorizationCode::code_hash, &Row::ColumnBytes>},
    {"client_id", Field<&AuthorizationCode::client_id, &Row::ColumnText>},
    {"user_id", Field<&AuthorizationCode::user_id, &Row::ColumnInt64>},
    {"redirect_uri", Field<&AuthorizationCode::redirect_uri, &Row::ColumnText>},
    {"scope", Field<&AuthorizationCode::scope, &Row::ColumnText>},
    {"nonce", OptionalField<&AuthorizationCode::nonce, &Row::ColumnText>},
    {"code_challenge", OptionalField<&AuthorizationCode::code_challenge, &Row::ColumnText>},
    {"auth_time", Field<&AuthorizationCode::auth_time, &Row::ColumnInt64>},
    {"amr", Field<&AuthorizationCode::amr, &Row::ColumnText>},
    {"sid", Field<&AuthorizationCode::sid, &Row::ColumnText>},
    {"expires_at", Field<&AuthorizationCode::expires_at, &Row::ColumnInt64>},
    {"used_at", OptionalField<&AuthorizationCode::used_at, &Row::ColumnInt64>},
}};
// The kind is stored by name. InsertOidcToken writes it with OidcTokenKindName and this table
// reads it with OidcTokenKindFromName, so the two must agree on every name, including those in
// rows already stored.
constexpr Columns<OidcToken, 15> kOidcTokenColumns = {{
    {"token_hash", Field<&OidcToken::token_hash, &Row::ColumnBytes>},
    {"kind", NamedField<&OidcToken::kind, &Row::ColumnText, OidcTokenKindFromName>},
    {"client_id", Field<&OidcToken::client_id, &Row::ColumnText>},
    {"user_id", Field<&OidcToken::user_id, &Row::ColumnInt64>},
    {"family", Field<&OidcToken::family, &Row::ColumnBytes>},
    {"code_hash", OptionalField<&OidcToken::code_hash, &Row::ColumnBytes>},
    {"scope", Field<&OidcToken::scope, &Row::ColumnText>},
    {"auth_time", Field<&OidcToken::auth_time, &Row::ColumnInt64>},
    {"amr", Field<&OidcToken::amr, &Row::ColumnText>},
    {"sid", Field<&OidcToken::sid, &Row::ColumnText>},
    {"issued_at", Field<&OidcToken::issued_at, &Row::ColumnInt64>},
    {"expires_at", Field<&OidcToken::expires_at, &Row::ColumnInt64>},
    {"family_expires_at", OptionalField<&OidcToken::family_expires_at, &Row::ColumnInt64>},
    {"revoked_at", OptionalField<&OidcToken::revoked_at, &Row::ColumnInt64>},
    {"rotated_at", OptionalField<&OidcToken::rotated_at, &Row::ColumnInt64>},
}};
constexpr Columns<Consent, 4> kConsentColumns = {{
    {"user_id", Field<&Consent::user_id, &Row::ColumnInt64>},
    {"client_id", Field<&Consent::client_id, &Row::ColumnText>},
    {"scope", Field<&Consent::scope, &Row::ColumnText>},
    {"granted_at", Field<&Consent::granted_at, &Row::ColumnInt64>},
}};

// The same column list follows RETURNING as follows SELECT, so the new user comes back with the id
// and created_at the server filled in, without a second query.
constexpr auto kInsertUser = Select<kUserColumns>(
    "INSERT INTO users (email, display_name, approved) VALUES ($1, $2, $3) RETURNING ", "");
constexpr auto kSelectUserByID = Select<kUserColumns>("SELECT ", " FROM users WHERE id = $1");
// The statement does not fold case itself; the address is compared as the caller passes it.
constexpr auto kSelectUserByEmail = Select<kUserColumns>("SELECT ", " FROM users WHERE email = $1");
// The id settles the order of users created at the same moment, so repeated listings agree.
constexpr auto kSelectUsers =
    Select<kUserColumns>("SELECT ", " FROM users ORDER BY created_at DESC, id DESC");
constexpr std::string_view kApproveUser = "UPDATE users SET approved = TRUE WHERE id = $1";
constexpr std::string_view kDeleteUser = "DELETE FROM users WHERE id = $1";
// Only for a user that exists, and a revocation only ever moves a user's time forward.
constexpr std::string_view kRevokeSessions =
    "INSERT INTO session_revocations (user_id, not_before) SELECT id, $1 FROM users WHERE id = $2"
    " ON CONFLICT (user_id) DO UPDATE"
    " SET not_before = GREATEST(session_revocations.not_before, excluded.not_before)";
// Every write that changes what the refresher reads bumps it in the same transaction, so a
// replica that sees the new number also sees the change.
constexpr std::string_view kBumpDataVersion = "UPDATE data_version SET version = version + 1";
constexpr std::string_view kSelectDataVersion = "SELECT version FROM data_version";
constexpr auto kSelectRevocations =
    Select<kRevocationColumns>("SELECT ", " FROM session_revocations ORDER BY user_id");
// By the server's clock, which every replica shares, never by the asking process's.
constexpr std::string_view kPruneRevocations =
    "DELETE FROM session_revocations"
    " WHERE not_before < CAST(FLOOR(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP)) AS BIGINT) - $1"
    " AND user_id NOT IN (SELECT id FROM users)";
// Locks the user's row, so a deletion meanwhile waits for the groups or finds none to remove,
// and a second passkey added at once waits to count the first.
constexpr std::string_view kLockUser = "SELECT id FROM users WHERE id = $1 FOR UPDATE";
constexpr std::string_view kSelectUserGroups =
    "SELECT name FROM user_groups WHERE user_id = $1 ORDER BY name";
constexpr auto kSelectGroupMemberships =
    Select<kGroupMembershipColumns>("SELECT ", " FROM user_groups ORDER BY user_id, name");
constexpr std::string_view kDeleteUserGroups = "DELETE FROM user_groups WHERE user_id = $1";
// A group the user already has is skipped. Without DO NOTHING the duplicate would be an error, and
// in PostgreSQL an error aborts the whole transaction around it.
constexpr std::string_view kInsertUserGroup =
    "INSERT INTO user_groups (user_id, name) VALUES ($1, $2) ON CONFLICT DO NOTHING";
// created_at and rowid are not given, so the table has to supply them; the listings below sort by
// both.
constexpr std::string_view kInsertCredential =
    "INSERT INTO credentials (id, user_id, public_key, attestation_type, aaguid, sign_count,"
    " clone_warning) VALUES ($1, $2, $3, $4, $5, $6, $7)";
constexpr std::string_view kCountCredentials =
    "SELECT COUNT(*) FROM credentials WHERE user_id = $1";
// PostgreSQL has no built-in rowid, so this is an ordinary column that the schema must provide.
constexpr auto kSelectCredentialsByUserID =
    Select<kCredentialColumns>("SELECT ", " FROM credentials WHERE user_id = $1 ORDER BY rowid");
// Sets the count whatever the stored one is, even to a lower value; any comparison belongs to the
// caller.
constexpr std::string_view kUpdateSignCount =
    "UPDATE credentials SET sign_count = $1 WHERE id = $2";
// The LEFT JOIN keeps a passkey that has no details row, with its name and last use NULL. The
// credential's eight columns take positions 0 to 7, so the name is at 8 and the last use at 9.
constexpr auto kSelectPasskeysByUserID = SelectAs<kCredentialColumns, kPasskeyDetailColumns>(
    "c.", "SELECT ",
    " FROM credentials c LEFT JOIN credential_details d ON d.credential_id = c.id"
    " WHERE c.user_id = $1 ORDER BY c.created_at, c.rowid");
// The SELECT is the ownership check: it yields no row when the credential is not this user's, and
// then nothing is inserted. On a conflict only the name changes, so a recorded last use survives a
// rename.
constexpr std::string_view kRenamePasskey =
    "INSERT INTO credential_details (credential_id, name)"
    " SELECT id, $1 FROM credentials WHERE id = $2 AND user_id = $3"
    " ON CONFLICT (credential_id) DO UPDATE SET name = excluded.name";
// Row locks rather than an aggregate: a second removal waits here, then counts what is left.
constexpr std::string_view kLockPasskeys =
    "SELECT id FROM credentials WHERE user_id = $1 FOR UPDATE";
// The user_id condition keeps one user from deleting another's passkey by its id.
constexpr std::string_view kDeletePasskey =
    "DELETE FROM credentials WHERE id = $1 AND user_id = $2";
// Truncated to whole seconds, so the later cast to BIGINT has no fraction to round. A credential
// that does not exist selects no row and writes nothing; on a conflict the passkey's name is left
// alone.
constexpr std::string_view kRecordPasskeyUse =
    "INSERT INTO credential_details (credential_id, last_used_at)"
    " SELECT id, date_trunc('second', CURRENT_TIMESTAMP) FROM credentials WHERE id = $1"
    " ON CONFLICT (credential_id) DO UPDATE SET last_used_at = excluded.last_used_at";
// One row per user: a new token replaces the old hash, so the old token is no longer found.
// used_at must be cleared as well, or the new token would count as used from the start.
constexpr std::string_view kUpsertEnrolmentToken =
    "INSERT INTO enrolment_tokens (user_id, token_hash, expires_at) VALUES ($1, $2, $3)"
    " ON CONFLICT (user_id) DO UPDATE SET token_hash = excluded.token_hash,"
    " expires_at = excluded.expires_at, used_at = NULL";
// Used and expired tokens are found too; the record carries Used and ExpiresAt for the caller to
// judge.
constexpr auto kSelectEnrolmentToken =
    Select<kEnrolmentTokenColumns>("SELECT ", " FROM enrolment_tokens WHERE token_hash = $1");
// A second use at the same time waits for the first's row lock, then finds used_at set.
constexpr std::string_view kUseEnrolmentToken =
    "UPDATE enrolment_tokens SET used_at = $1"
    " WHERE token_hash = $2 AND user_id = $3 AND used_at IS NULL AND expires_at > $4"
    " RETURNING user_id";
// Expiry by the server's clock, as the revocation prune counts. The primary key makes a second
// spend of the same challenge a duplicate (23505): of two at once, the second waits for the
// first's commit and then fails.
constexpr std::string_view kPruneSpentChallenges =
    "DELETE FROM spent_challenges"
    " WHERE expires_at < CAST(FLOOR(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP)) AS BIGINT)";
// Has no ON CONFLICT clause, because the duplicate must come back as an error; DO NOTHING would
// let a second spend pass as a success.
constexpr std::string_view kSpendChallenge =
    "INSERT INTO spent_challenges (challenge_hash, expires_at) VALUES ($1, $2)";

// Sorting by kid after created_at gives each replica the same order even for keys made in the same
// second.
constexpr auto kSelectSigningKeys =
    Select<kSigningKeyColumns>("SELECT ", " FROM oidc_signing_keys ORDER BY created_at, kid");
// The unique algorithm makes a second replica's key a duplicate (23505).
constexpr std::string_view kInsertSigningKey =
    "INSERT INTO oidc_signing_keys (kid, alg, private_pem, created_at) VALUES ($1, $2, $3, $4)";
constexpr std::string_view kInsertAuthorizationCode =
    "INSERT INTO oidc_authorization_codes (code_hash, client_id, user_id, redirect_uri, scope,"
    " nonce, code_challenge, auth_time, amr, sid, expires_at)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";
constexpr auto kSelectAuthorizationCode = Select<kAuthorizationCodeColumns>(
    "SELECT ", " FROM oidc_authorization_codes WHERE code_hash = $1");
// A second redemption at the same time waits here for the first's commit, then reads its use.
constexpr auto kHoldAuthorizationCode = Select<kAuthorizationCodeColumns>(
    "SELECT ", " FROM oidc_authorization_codes WHERE code_hash = $1 FOR UPDATE");
// Does not check that used_at is still NULL, so a second run would overwrite the first time of
// use. Read the code with kHoldAuthorizationCode in the same transaction and look at used_at
// before running this.
constexpr std::string_view kUseAuthorizationCode =
    "UPDATE oidc_authorization_codes SET used_at = $1 WHERE code_hash = $2";
constexpr std::string_view kInsertOidcToken =
    "INSERT INTO oidc_tokens (token_hash, kind, client_id, user_id, family, code_hash, scope,"
    " auth_time, amr, sid, issued_at, expires_at, family_expires_at)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)";
constexpr auto kSelectOidcToken =
    Select<kOidcTokenColumns>("SELECT ", " FROM oidc_tokens WHERE token_hash = $1");
// As the code's: a second rotation waits for the first's commit, then reads its rotation.
constexpr auto kHoldOidcToken =
    Select<kOidcTokenColumns>("SELECT ", " FROM oidc_tokens WHERE token_hash = $1 FOR UPDATE");
// Overwrites an earlier rotation time in the same way, so the row should be held and its
// rotated_at checked first.
constexpr std::string_view kMarkTokenRotated =
    "UPDATE oidc_tokens SET rotated_at = $1 WHERE token_hash = $2";
// A token revoked before keeps its time.
constexpr std::string_view kRevokeTokenByHash =
    "UPDATE oidc_tokens SET revoked_at = $1 WHERE token_hash = $2 AND revoked_at IS NULL";
constexpr std::string_view kRevokeTokensOfFamily =
    "UPDATE oidc_tokens SET revoked_at = $1 WHERE family = $2 AND revoked_at IS NULL";
// A token stored with a NULL code_hash is never matched, since NULL equals nothing in SQL.
constexpr std::string_view kRevokeTokensOfCode =
    "UPDATE oidc_tokens SET revoked_at = $1 WHERE code_hash = $2 AND revoked_at IS NULL";
constexpr auto kSelectConsent =
    Select<kConsentColumns>("SELECT ", " FROM oidc_consents WHERE user_id = $1 AND client_id = $2");
// A new consent replaces the stored scope and does not merge with it; a caller that wants the
// union has to pass it whole.
constexpr std::string_view kUpsertConsent =
    "INSERT INTO oidc_consents (user_id, client_id, scope, granted_at) VALUES ($1, $2, $3, $4)"
    " ON CONFLICT (user_id, client_id) DO UPDATE SET scope = excluded.scope,"
    " granted_at = excluded.granted_at";
// By the server's clock, as the revocation prune counts; a refresh token lasts with its family.
constexpr std::string_view kDropAuthorizationCodes =
    "DELETE FROM oidc_authorization_codes"
    " WHERE expires_at < CAST(FLOOR(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP)) AS BIGINT) - $1";
constexpr std::string_view kDropOidcTokens =
    "DELETE FROM oidc_tokens WHERE COALESCE(family_expires_at, expires_at)"
    " < CAST(FLOOR(EXTRACT(EPOCH FROM CURRENT_TIMESTAMP)) AS BIGINT) - $1";

// Wraps the two column tables into a reader that takes just a Row, the shape QueryAll expects.
Result<Passkey> ReadPasskeyRow(const Row& row) {
  return ReadPasskey(kCredentialColumns, kPasskeyDetailColumns, row);
}

// Position 0 is the only column that kSelectUserGroups returns.
Result<std::string> ReadGroupName(const Row& row) { return row.ColumnText(0); }

// A reader returns Result<T>; this takes the T out of it, so the query helpers derive their return
// type from the reader they are given.
template <typename Read>
using RecordOf = typename std::invoke_result_t<Read&, const Row&>::value_type;

// `make` is one of Param's factories and is called only when there is a value; otherwise the
// parameter is sent as SQL NULL, not as an empty text or zero.
template <typename T, typename Make>
Param Nullable(const std::optional<T>& value, Make make) {
  return value ? make(*value) : Param::Null();
}

// Success means that the statement ran, not that it changed a row. Where the caller must know
// whether a row matched, use Wrote.
Status Execute(Connection& connection, std::string_view sql, std::initializer_list<Param> params) {
  if (auto done = connection.Exec(sql, params); !done) return std::unexpected(done.error());
  return {};
}

// Rows an INSERT, UPDATE or DELETE wrote, as whether there were any.
Result<bool> Wrote(Connection& connection, std::string_view sql,
                   std::initializer_list<Param> params) {
  auto rows = connection.Exec(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return rows->Affected() > 0;
}

// Keeps three outcomes apart: an error when the statement or the conversion fails, an empty
// optional when no row matched, and the record otherwise. Rows after the first are ignored, so it
// suits lookups by a unique key.
template <typename Read>
Result<std::optional<RecordOf<Read>>> QueryOne(Connection& connection, std::string_view sql,
                                               std::initializer_list<Param> params, Read read) {
  auto rows = connection.Exec(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->size() == 0) return std::nullopt;
  // The Row points into `rows`, which lives until this function returns.
  auto record = read(Row(*rows, 0));
  if (!record) return std::unexpected(std::move(record.error()));
  return std::move(*record);
}

// A failure of any row's conversion fails the whole listing.
template <typename Read>
Result<std::vector<RecordOf<Read>>> QueryAll(Connection& connection, std::string_view sql,
                                             std::initializer_list<Param> params, Read read) {
  auto rows = connection.Exec(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<RecordOf<Read>> records;
  records.reserve(static_cast<std::size_t>(rows->size()));
  for (int index = 0; index < rows->size(); ++index) {
    auto record = read(Row(*rows, index));
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

Result<User> PostgresQueries::CreateUserWithApproval(std::string_view email,
                                                     std::string_view display_name, bool approved) {
  // Sends the insert through QueryOne because RETURNING makes it answer with a row like a SELECT.
  // A unique-key violation arrives as kConflict from Exec and is passed on.
  auto user = QueryOne(connection_, kInsertUser.view(),
                       {Param::Text(email), Param::Text(display_name), Param::Bool(approved)},
                       kRecordOf<kUserColumns>);
  if (!user) return std::unexpected(std::move(user.error()));
  // An insert that succeeded returns its row, so this is not expected; it keeps the double
  // dereference below from reading an empty optional.
  if (!*user) return Fail("user not found", ErrorKind::kNotFound);
  return std::move(**user);
}

Result<std::optional<User>> PostgresQueries::FindUser(std::int64_t id) {
  return QueryOne(connection_, kSelectUserByID.view(), {Param::Int(id)}, kRecordOf<kUserColumns>);
}

Result<std::optional<User>> PostgresQueries::FindUserByEmail(std::string_view email) {
  return QueryOne(connection_, kSelectUserByEmail.view(), {Param::Text(email)},
                  kRecordOf<kUserColumns>);
}

Result<std::vector<User>> PostgresQueries::ListUsers() {
  return QueryAll(connection_, kSelectUsers.view(), {}, kRecordOf<kUserColumns>);
}

// An id that matches no user is a success as well, because the row count is not looked at.
Status PostgresQueries::ApproveUser(std::int64_t id) {
  return Execute(connection_, kApproveUser, {Param::Int(id)});
}

// The lock lasts until the transaction ends, so call this inside one. Outside a transaction the
// statement commits by itself and the lock is gone when it returns. False means there is no such
// user and nothing was locked.
Result<bool> PostgresQueries::LockUser(std::int64_t id) {
  auto rows = connection_.Exec(kLockUser, {Param::Int(id)});
  if (!rows) return std::unexpected(std::move(rows.error()));
  return rows->size() > 0;
}

// False when no user had this id.
Result<bool> PostgresQueries::RemoveUser(std::int64_t id) {
  return Wrote(connection_, kDeleteUser, {Param::Int(id)});
}

Result<bool> PostgresQueries::Revoke(std::int64_t user_id, std::int64_t not_before) {
  // $1 is the time and $2 the user, the reverse of the method's arguments. False means the user
  // does not exist. An older time still counts as a write: with 500 stored, a call with 300 leaves
  // 500 in place and returns true.
  return Wrote(connection_, kRevokeSessions, {Param::Int(not_before), Param::Int(user_id)});
}

Result<std::vector<Revocation>> PostgresQueries::ListRevocations() {
  return QueryAll(connection_, kSelectRevocations.view(), {}, kRecordOf<kRevocationColumns>);
}

Result<bool> PostgresQueries::DropRevocations(std::int64_t older_than_seconds) {
  // With 3600 at server time 10000, a row goes when its not_before is below 6400 and its user no
  // longer exists; an existing user's revocation stays however old it is.
  return Wrote(connection_, kPruneRevocations, {Param::Int(older_than_seconds)});
}

Result<std::int64_t> PostgresQueries::DataVersion() {
  auto rows = connection_.Exec(kSelectDataVersion);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The counter is a single row. With none, BumpDataVersion would update nothing and still
  // succeed, and with several there would be no telling which to read, so both cases fail here.
  if (rows->size() != 1) {
    return Fail("data_version holds " + std::to_string(rows->size()) + " rows");
  }
  return rows->Int64(0, 0);
}

// The server does the addition under the row's lock, so of two bumps at once neither is lost.
Status PostgresQueries::BumpDataVersion() { return Execute(connection_, kBumpDataVersion, {}); }

Result<std::vector<std::string>> PostgresQueries::GetUserGroups(std::int64_t user_id) {
  return QueryAll(connection_, kSelectUserGroups, {Param::Int(user_id)}, ReadGroupName);
}

Result<std::vector<GroupMembership>> PostgresQueries::ListGroupMemberships() {
  return QueryAll(connection_, kSelectGroupMemberships.view(), {},
                  kRecordOf<kGroupMembershipColumns>);
}

// Replacing a user's groups takes this and then AddUserGroup for each new one. Without a
// transaction around them, a reader could see the user with no groups in between.
Status PostgresQueries::ClearUserGroups(std::int64_t user_id) {
  return Execute(connection_, kDeleteUserGroups, {Param::Int(user_id)});
}

Status PostgresQueries::AddUserGroup(std::int64_t user_id, std::string_view group) {
  return Execute(connection_, kInsertUserGroup, {Param::Int(user_id), Param::Text(group)});
}

// The user's row lock makes a second add wait here until the first has committed, and then
// count what it wrote.
Result<std::int64_t> PostgresQueries::CountCredentials(std::int64_t user_id) {
  // Two statements, in this order: at PostgreSQL's default isolation level each statement sees
  // what was committed before it began, so the count has to start after the lock is granted. The
  // lock holds only inside a transaction. An unknown user locks nothing and counts 0.
  if (auto locked = Execute(connection_, kLockUser, {Param::Int(user_id)}); !locked) {
    return std::unexpected(std::move(locked.error()));
  }
  auto counted = connection_.Exec(kCountCredentials, {Param::Int(user_id)});
  if (!counted) return std::unexpected(std::move(counted.error()));
  // COUNT(*) without GROUP BY returns exactly one row, even for zero matches, so there is no size
  // to check.
  return counted->Int64(0, 0);
}

Status PostgresQueries::InsertCredential(const Credential& credential) {
  // The list follows $1 to $7 in kInsertCredential, and a change to one needs the same change in
  // the other. SignCount is widened because its upper half does not fit a signed 32-bit integer.
  return Execute(connection_, kInsertCredential,
                 {Param::Bytes(credential.ID), Param::Int(credential.UserID),
                  Param::Bytes(credential.PublicKey), Param::Text(credential.AttestationType),
                  Param::Bytes(credential.AAGUID), Param::Int(std::int64_t{credential.SignCount}),
                  Param::Bool(credential.CloneWarning)});
}

Result<std::vector<Credential>> PostgresQueries::GetCredentialsByUserID(std::int64_t user_id) {
  return QueryAll(connection_, kSelectCredentialsByUserID.view(), {Param::Int(user_id)},
                  kRecordOf<kCredentialColumns>);
}

// An unknown credential id changes nothing and is still reported as success.
Status PostgresQueries::UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                                  std::uint32_t sign_count) {
  return Execute(connection_, kUpdateSignCount,
                 {Param::Int(std::int64_t{sign_count}), Param::Bytes(credential_id)});
}

Result<std::vector<Passkey>> PostgresQueries::GetPasskeysByUserID(std::int64_t user_id) {
  return QueryAll(connection_, kSelectPasskeysByUserID.view(), {Param::Int(user_id)},
                  ReadPasskeyRow);
}

Result<bool> PostgresQueries::NamePasskey(std::int64_t user_id,
                                          std::span<const std::uint8_t> credential_id,
                                          std::string_view name) {
  // False covers both an unknown credential and one that belongs to another user; the caller
  // cannot tell them apart.
  return Wrote(connection_, kRenamePasskey,
               {Param::Text(name), Param::Bytes(credential_id), Param::Int(user_id)});
}

Result<PasskeyHolding> PostgresQueries::HoldPasskeys(std::int64_t user_id,
                                                     std::span<const std::uint8_t> credential_id) {
  // Answers two questions with one locked read: how many passkeys the user has, and whether the
  // given one is among them. The rows stay locked until the transaction ends, so the removal that
  // relies on the answer must run in the same one.
  auto held = connection_.Exec(kLockPasskeys, {Param::Int(user_id)});
  if (!held) return std::unexpected(std::move(held.error()));
  PasskeyHolding holding{.total = held->size(), .holds = false};
  // Stops at the first match, which does not affect the total: with three rows and a match in the
  // second, total is 3 and holds is true after two reads.
  for (int row = 0; row < held->size() && !holding.holds; ++row) {
    auto id = held->Bytes(row, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    holding.holds = std::ranges::equal(*id, credential_id);
  }
  return holding;
}

Status PostgresQueries::RemovePasskey(std::int64_t user_id,
                                      std::span<const std::uint8_t> credential_id) {
  // Succeeds even if nothing was deleted; HoldPasskeys is what tells whether the passkey was
  // there.
  return Execute(connection_, kDeletePasskey, {Param::Bytes(credential_id), Param::Int(user_id)});
}

Status PostgresQueries::RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) {
  return Execute(connection_, kRecordPasskeyUse, {Param::Bytes(credential_id)});
}

Status PostgresQueries::SetEnrolmentToken(std::int64_t user_id,
                                          std::span<const std::uint8_t> token_hash,
                                          std::int64_t expires_at) {
  return Execute(connection_, kUpsertEnrolmentToken,
                 {Param::Int(user_id), Param::Bytes(token_hash), Param::Int(expires_at)});
}

Result<std::optional<EnrolmentToken>> PostgresQueries::FindEnrolmentToken(
    std::span<const std::uint8_t> token_hash) {
  return QueryOne(connection_, kSelectEnrolmentToken.view(), {Param::Bytes(token_hash)},
                  kRecordOf<kEnrolmentTokenColumns>);
}

Result<bool> PostgresQueries::UseEnrolmentToken(std::span<const std::uint8_t> token_hash,
                                                std::int64_t user_id, std::int64_t now) {
  // The current time goes in twice: $1 is stored as the time of use, and $4 is compared with the
  // expiry. The comparison is strict, so a token whose expires_at equals `now` is refused.
  auto used = connection_.Exec(kUseEnrolmentToken, {Param::Int(now), Param::Bytes(token_hash),
                                                    Param::Int(user_id), Param::Int(now)});
  if (!used) return std::unexpected(std::move(used.error()));
  // RETURNING yields a row only if the update matched. False does not say why: the token may be
  // unknown, another user's, already used or expired.
  return used->size() > 0;
}

Status PostgresQueries::PruneSpentChallenges() {
  return Execute(connection_, kPruneSpentChallenges, {});
}

// A challenge spent before comes back as kConflict. Once its row is pruned the same challenge
// could be recorded again, so expires_at must not lie before the moment the challenge stops being
// accepted.
Status PostgresQueries::RecordSpentChallenge(std::span<const std::uint8_t> challenge_hash,
                                             std::int64_t expires_at) {
  return Execute(connection_, kSpendChallenge,
                 {Param::Bytes(challenge_hash), Param::Int(expires_at)});
}

Result<std::vector<StoredSigningKey>> PostgresQueries::ListSigningKeys() {
  return QueryAll(connection_, kSelectSigningKeys.view(), {}, kRecordOf<kSigningKeyColumns>);
}

// A duplicate comes back as kConflict; the key already stored can then be read with
// ListSigningKeys.
Status PostgresQueries::AddSigningKey(const StoredSigningKey& key) {
  return Execute(connection_, kInsertSigningKey,
                 {Param::Text(key.kid), Param::Text(key.alg), Param::Text(key.private_pem),
                  Param::Int(key.created_at)});
}

Status PostgresQueries::SaveAuthorizationCode(const AuthorizationCode& code) {
  // The eleven parameters follow the column list of kInsertAuthorizationCode by position. An
  // absent nonce or code_challenge is stored as NULL, so it reads back as absent and not as an
  // empty text.
  return Execute(
      connection_, kInsertAuthorizationCode,
      {Param::Bytes(code.code_hash), Param::Text(code.client_id), Param::Int(code.user_id),
       Param::Text(code.redirect_uri), Param::Text(code.scope), Nullable(code.nonce, Param::Text),
       Nullable(code.code_challenge, Param::Text), Param::Int(code.auth_time),
       Param::Text(code.amr), Param::Text(code.sid), Param::Int(code.expires_at)});
}

Result<std::optional<AuthorizationCode>> PostgresQueries::FindAuthorizationCode(
    std::span<const std::uint8_t> code_hash) {
  // Takes no lock, so the code may be used by someone else right after this read. A redemption has
  // to go through HoldAuthorizationCode.
  return QueryOne(connection_, kSelectAuthorizationCode.view(), {Param::Bytes(code_hash)},
                  kRecordOf<kAuthorizationCodeColumns>);
}

Result<std::optional<AuthorizationCode>> PostgresQueries::HoldAuthorizationCode(
    std::span<const std::uint8_t> code_hash) {
  // The row lock is what makes the check of used_at reliable, and it ends with the transaction.
  // Check used_at and call UseAuthorizationCode before the commit.
  return QueryOne(connection_, kHoldAuthorizationCode.view(), {Param::Bytes(code_hash)},
                  kRecordOf<kAuthorizationCodeColumns>);
}

Status PostgresQueries::UseAuthorizationCode(std::span<const std::uint8_t> code_hash,
                                             std::int64_t now) {
  return Execute(connection_, kUseAuthorizationCode, {Param::Int(now), Param::Bytes(code_hash)});
}

Result<std::optional<OidcToken>> PostgresQueries::FindOidcToken(
    std::span<const std::uint8_t> token_hash) {
  // Returns the token whatever its state; expiry, revocation and rotation are in the record for
  // the caller to check.
  return QueryOne(connection_, kSelectOidcToken.view(), {Param::Bytes(token_hash)},
                  kRecordOf<kOidcTokenColumns>);
}

Result<std::optional<OidcToken>> PostgresQueries::HoldOidcToken(
    std::span<const std::uint8_t> token_hash) {
  // Same record as FindOidcToken, but with the row locked until the transaction ends; meant to
  // come before MarkTokenRotated.
  return QueryOne(connection_, kHoldOidcToken.view(), {Param::Bytes(token_hash)},
                  kRecordOf<kOidcTokenColumns>);
}

Status PostgresQueries::InsertOidcToken(const OidcToken& token) {
  // Thirteen parameters, matched by position to kInsertOidcToken. revoked_at and rotated_at are
  // not among them: other statements set those later, so values in `token` are not stored.
  return Execute(connection_, kInsertOidcToken,
                 {Param::Bytes(token.token_hash), Param::Text(OidcTokenKindName(token.kind)),
                  Param::Text(token.client_id), Param::Int(token.user_id),
                  Param::Bytes(token.family), Nullable(token.code_hash, Param::Bytes),
                  Param::Text(token.scope), Param::Int(token.auth_time), Param::Text(token.amr),
                  Param::Text(token.sid), Param::Int(token.issued_at), Param::Int(token.expires_at),
                  Nullable(token.family_expires_at, Param::Int)});
}

Status PostgresQueries::MarkTokenRotated(std::span<const std::uint8_t> token_hash,
                                         std::int64_t now) {
  return Execute(connection_, kMarkTokenRotated, {Param::Int(now), Param::Bytes(token_hash)});
}

Result<bool> PostgresQueries::RevokeTokenByHash(std::span<const std::uint8_t> token_hash,
                                                std::int64_t now) {
  // False when the token is unknown or was revoked already; the two are not told apart.
  return Wrote(connection_, kRevokeTokenByHash, {Param::Int(now), Param::Bytes(token_hash)});
}

Result<bool> PostgresQueries::RevokeTokensOfFamily(std::span<const std::uint8_t> family,
                                                   std::int64_t now) {
  // One update covers the family's tokens that are not yet revoked, both rotated ones and current
  // ones. A second call finds none left and returns false.
  return Wrote(connection_, kRevokeTokensOfFamily, {Param::Int(now), Param::Bytes(family)});
}

Result<bool> PostgresQueries::RevokeTokensOfCode(std::span<const std::uint8_t> code_hash,
                                                 std::int64_t now) {
  // Finds tokens through the code_hash saved with them, so a token inserted without one is not
  // reached from here; revoking by family or by its own hash still works.
  return Wrote(connection_, kRevokeTokensOfCode, {Param::Int(now), Param::Bytes(code_hash)});
}

Result<std::optional<Consent>> PostgresQueries::GetConsent(std::int64_t user_id,
                                                           std::string_view client_id) {
  // An empty optional means that no consent is stored for this user and client. Whether the stored
  // scope covers what is being asked for is left to the caller.
  return QueryOne(connection_, kSelectConsent.view(), {Param::Int(user_id), Param::Text(client_id)},
                  kRecordOf<kConsentColumns>);
}

Status PostgresQueries::SaveConsent(const Consent& consent) {
  return Execute(connection_, kUpsertConsent,
                 {Param::Int(consent.user_id), Param::Text(consent.client_id),
                  Param::Text(consent.scope), Param::Int(consent.granted_at)});
}

Status PostgresQueries::DropAuthorizationCodes(std::int64_t older_than_seconds) {
  // The argument is a grace period after expiry, so codes stay findable for that long. Used and
  // unused codes are dropped alike.
  return Execute(connection_, kDropAuthorizationCodes, {Param::Int(older_than_seconds)});
}

Status PostgresQueries::DropOidcTokens(std::int64_t older_than_seconds) {
  // The same grace period, counted from the family's expiry where there is one; revoked and
  // rotated tokens stay until then too.
  return Execute(connection_, kDropOidcTokens, {Param::Int(older_than_seconds)});
}

}  // namespace corvane::database::postgres
