// Each query's statement in SQLite's dialect, and the columns of each row kind it reads.
#include "database/sqlite/queries.h"

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "database/columns.h"

namespace corvane::database::sqlite {
namespace {

// Each table pairs the SQL expression of a column with the Statement reader and the record member
// it fills. One table serves twice: Select writes its expressions into the query text, and
// kRecordOf or ReadRecord reads the row back through it, so the column list and the reading order
// change together. A query then goes through Prepared, which binds its values, and Execute,
// QueryOne or QueryAll, which step it; the methods at the end only choose the text, the reader and
// the order of the values.
template <typename Record, std::size_t Count>
using Columns = std::array<Column<Record, Statement>, Count>;

// created_at is a DATETIME that the table fills from CURRENT_TIMESTAMP, hence ColumnTime; the
// tables that keep Unix seconds are read with ColumnInt64 instead.
constexpr Columns<User, 5> kUserColumns = {{
    {"id", Field<&User::ID, &Statement::ColumnInt64>},
    {"email", Field<&User::Email, &Statement::ColumnText>},
    {"display_name", Field<&User::DisplayName, &Statement::ColumnText>},
    {"approved", Field<&User::Approved, &Statement::ColumnBool>},
    {"created_at", Field<&User::CreatedAt, &Statement::ColumnTime>},
}};
// Qualified by the alias in the passkeys' join.
constexpr Columns<Credential, 8> kCredentialColumns = {{
    {"@id", Field<&Credential::ID, &Statement::ColumnBlob>},
    {"@user_id", Field<&Credential::UserID, &Statement::ColumnInt64>},
    {"@public_key", Field<&Credential::PublicKey, &Statement::ColumnBlob>},
    {"@attestation_type", Field<&Credential::AttestationType, &Statement::ColumnText>},
    {"@aaguid", Field<&Credential::AAGUID, &Statement::ColumnBlob>},
    {"@sign_count", Field<&Credential::SignCount, &Statement::ColumnUint32>},
    {"@clone_warning", Field<&Credential::CloneWarning, &Statement::ColumnBool>},
    {"@created_at", Field<&Credential::CreatedAt, &Statement::ColumnTime>},
}};
// After the credential's columns.
constexpr Columns<Passkey, 2> kPasskeyDetailColumns = {{
    {"d.name", OptionalField<&Passkey::name, &Statement::ColumnText>},
    {"d.last_used_at", OptionalField<&Passkey::last_used_at, &Statement::ColumnTime>},
}};
constexpr Columns<Revocation, 2> kRevocationColumns = {{
    {"user_id", Field<&Revocation::user_id, &Statement::ColumnInt64>},
    {"not_before", Field<&Revocation::not_before, &Statement::ColumnInt64>},
}};
constexpr Columns<GroupMembership, 2> kGroupMembershipColumns = {{
    {"user_id", Field<&GroupMembership::user_id, &Statement::ColumnInt64>},
    {"name", Field<&GroupMembership::group, &Statement::ColumnText>},
}};
// The last expression gives 0 or 1, never NULL, so it reads as a plain bool; the time of use
// itself is not fetched.
constexpr Columns<EnrolmentToken, 3> kEnrolmentTokenColumns = {{
    {"user_id", Field<&EnrolmentToken::UserID, &Statement::ColumnInt64>},
    {"expires_at", Field<&EnrolmentToken::ExpiresAt, &Statement::ColumnInt64>},
    {"used_at IS NOT NULL", Field<&EnrolmentToken::Used, &Statement::ColumnBool>},
}};
constexpr Columns<StoredSigningKey, 4> kSigningKeyColumns = {{
    {"kid", Field<&StoredSigningKey::kid, &Statement::ColumnText>},
    {"alg", Field<&StoredSigningKey::alg, &Statement::ColumnText>},
    {"private_pem", Field<&StoredSigningKey::private_pem, &Statement::ColumnText>},
    {"created_at", Field<&StoredSigningKey::created_at, &Statement::ColumnInt64>},
}};
// The three OptionalField columns are the ones the schema lets be NULL. used_at stays NULL until
// UseAuthorizationCode sets it.
constexpr Columns<AuthorizationCode, 12> kAuthorizationCodeColumns = {{
    {"code_hash", Field<&AuthorizationCode::code_hash, &Statement::ColumnBlob>},
    {"client_id", Field<&AuthorizationCode::client_id, &Statement::ColumnText>},
    {"user_id", Field<&AuthorizationCode::user_id, &Statement::ColumnInt64>},
    {"redirect_uri", Field<&AuthorizationCode::redirect_uri, &Statement::ColumnText>},
    {"scope", Field<&AuthorizationCode::scope, &Statement::ColumnText>},
    {"nonce", OptionalField<&AuthorizationCode::nonce, &Statement::ColumnText>},
    {"code_challenge", OptionalField<&AuthorizationCode::code_challenge, &Statement::ColumnText>},
    {"auth_time", Field<&AuthorizationCode::auth_time, &Statement::ColumnInt64>},
    {"amr", Field<&AuthorizationCode::amr, &Statement::ColumnText>},
    {"sid", Field<&AuthorizationCode::sid, &Statement::ColumnText>},
    {"expires_at", Field<&AuthorizationCode::expires_at, &Statement::ColumnInt64>},
    {"used_at", OptionalField<&AuthorizationCode::used_at, &Statement::ColumnInt64>},
}};
// kind is stored as text and turned into the enumeration by OidcTokenKindFromName; the table's
// CHECK admits only 'access' and 'refresh', so a new kind needs a schema step as well as a name.
// The OptionalField columns are those without NOT NULL in the schema.
constexpr Columns<OidcToken, 15> kOidcTokenColumns = {{
    {"token_hash", Field<&OidcToken::token_hash, &Statement::ColumnBlob>},
    {"kind", NamedField<&OidcToken::kind, &Statement::ColumnText, OidcTokenKindFromName>},
    {"client_id", Field<&OidcToken::client_id, &Statement::ColumnText>},
    {"user_id", Field<&OidcToken::user_id, &Statement::ColumnInt64>},
    {"family", Field<&OidcToken::family, &Statement::ColumnBlob>},
    {"code_hash", OptionalField<&OidcToken::code_hash, &Statement::ColumnBlob>},
    {"scope", Field<&OidcToken::scope, &Statement::ColumnText>},
    {"auth_time", Field<&OidcToken::auth_time, &Statement::ColumnInt64>},
    {"amr", Field<&OidcToken::amr, &Statement::ColumnText>},
    {"sid", Field<&OidcToken::sid, &Statement::ColumnText>},
    {"issued_at", Field<&OidcToken::issued_at, &Statement::ColumnInt64>},
    {"expires_at", Field<&OidcToken::expires_at, &Statement::ColumnInt64>},
    {"family_expires_at", OptionalField<&OidcToken::family_expires_at, &Statement::ColumnInt64>},
    {"revoked_at", OptionalField<&OidcToken::revoked_at, &Statement::ColumnInt64>},
    {"rotated_at", OptionalField<&OidcToken::rotated_at, &Statement::ColumnInt64>},
}};
constexpr Columns<Consent, 4> kConsentColumns = {{
    {"user_id", Field<&Consent::user_id, &Statement::ColumnInt64>},
    {"client_id", Field<&Consent::client_id, &Statement::ColumnText>},
    {"scope", Field<&Consent::scope, &Statement::ColumnText>},
    {"granted_at", Field<&Consent::granted_at, &Statement::ColumnInt64>},
}};
// The credential's id is matched at most once: it is the primary key.
constexpr Columns<PasskeyHolding, 2> kPasskeyHoldingColumns = {{
    {"COUNT(*)", Field<&PasskeyHolding::total, &Statement::ColumnInt64>},
    {"COALESCE(SUM(id = ?), 0)", Field<&PasskeyHolding::holds, &Statement::ColumnBool>},
}};

// id and created_at are left to the table's defaults, which is why CreateUserWithApproval reads
// the row back rather than building the User from its arguments.
constexpr std::string_view kInsertUser =
    "INSERT INTO users (email, display_name, approved) VALUES (?, ?, ?)";
constexpr auto kSelectUserByID = Select<kUserColumns>("SELECT ", " FROM users WHERE id = ?");
// The column has SQLite's default collation, so the match is byte for byte: two spellings that
// differ only in case are different users. UNIQUE keeps the result to one row at most.
constexpr auto kSelectUserByEmail = Select<kUserColumns>("SELECT ", " FROM users WHERE email = ?");
// CURRENT_TIMESTAMP counts whole seconds, so users created within the same second come in no fixed
// order among themselves.
constexpr auto kSelectUsers =
    Select<kUserColumns>("SELECT ", " FROM users ORDER BY created_at DESC");
constexpr std::string_view kApproveUser = "UPDATE users SET approved = TRUE WHERE id = ?";
// With foreign keys on, the delete cascades to the user's credentials and their details, sign-in
// link, groups, authorization codes, tokens and consents. The session_revocations row has no
// foreign key and stays.
constexpr std::string_view kDeleteUser = "DELETE FROM users WHERE id = ?";
// Only for a user that exists; the WHERE also settles SQLite's parse of an upsert after a SELECT.
constexpr std::string_view kRevokeSessions =
    "INSERT INTO session_revocations (user_id, not_before) SELECT id, ? FROM users WHERE id = ?\n"
    " ON CONFLICT (user_id) DO UPDATE SET not_before = max(not_before, excluded.not_before)";
constexpr auto kSelectRevocations =
    Select<kRevocationColumns>("SELECT ", " FROM session_revocations ORDER BY user_id");
// By the store's clock, which every replica shares, never by the asking process's.
constexpr std::string_view kPruneRevocations =
    "DELETE FROM session_revocations WHERE not_before < unixepoch() - ?"
    " AND user_id NOT IN (SELECT id FROM users)";
constexpr std::string_view kSelectUserGroups =
    "SELECT name FROM user_groups WHERE user_id = ? ORDER BY name";
constexpr auto kSelectGroupMemberships =
    Select<kGroupMembershipColumns>("SELECT ", " FROM user_groups ORDER BY user_id, name");
constexpr std::string_view kDeleteUserGroups = "DELETE FROM user_groups WHERE user_id = ?";
// OR IGNORE passes over a name the user already has, which the primary key (user_id, name) would
// refuse. It does not cover the foreign key: a user that does not exist still makes the insert
// fail.
constexpr std::string_view kInsertUserGroup =
    "INSERT OR IGNORE INTO user_groups (user_id, name) VALUES (?, ?)";
// SQLite changes this number when another connection commits to the file, not for commits of the
// connection that asks. Two readings can therefore be compared only when they come from the same
// connection.
constexpr std::string_view kDataVersion = "PRAGMA data_version";
// Setting used_at back to NULL makes the replacing link unused even when the old one had been
// spent. Only a conflict on user_id is resolved here; a token_hash that another user's row already
// holds still fails as a duplicate.
constexpr std::string_view kUpsertEnrolmentToken =
    "INSERT INTO enrolment_tokens (user_id, token_hash, expires_at) VALUES (?, ?, ?)\n"
    " ON CONFLICT (user_id) DO UPDATE SET token_hash = excluded.token_hash,"
    " expires_at = excluded.expires_at, used_at = NULL";
// Expired and used links are found too; the record carries expires_at and the used flag so that
// the caller can tell the cases apart.
constexpr auto kSelectEnrolmentToken =
    Select<kEnrolmentTokenColumns>("SELECT ", " FROM enrolment_tokens WHERE token_hash = ?");
// RETURNING tells whether a row was taken, on the connection that took it.
constexpr std::string_view kUseEnrolmentToken =
    "UPDATE enrolment_tokens SET used_at = ?\n"
    " WHERE token_hash = ? AND user_id = ? AND used_at IS NULL AND expires_at > ?"
    " RETURNING user_id";
// Expiry by the store's clock, as the revocation prune counts. The primary key makes a second
// spend of the same challenge fail as a duplicate, on whichever connection it comes.
constexpr std::string_view kPruneSpentChallenges =
    "DELETE FROM spent_challenges WHERE expires_at < unixepoch()";
// A plain INSERT on purpose of the key: with OR IGNORE a repeated challenge would pass as success
// instead of coming back as a conflict.
constexpr std::string_view kSpendChallenge =
    "INSERT INTO spent_challenges (challenge_hash, expires_at) VALUES (?, ?)";
constexpr std::string_view kInsertCredential =
    "INSERT INTO credentials (id, user_id, public_key, attestation_type, aaguid, sign_count, clone_warning)\n"
    "\t\t VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountCredentials = "SELECT COUNT(*) FROM credentials WHERE user_id = ?";
// There is no ORDER BY, so callers cannot count on an order; kSelectPasskeysByUserID is the query
// that sorts.
constexpr auto kSelectCredentialsByUserID =
    Select<kCredentialColumns>("SELECT ", " FROM credentials WHERE user_id = ?");
constexpr std::string_view kUpdateSignCount = "UPDATE credentials SET sign_count = ? WHERE id = ?";
// "c." is put where the credential columns have their @, since both joined tables could otherwise
// claim a name. The LEFT JOIN keeps a credential without a details row, with NULL for name and
// last use. rowid settles the order of credentials created in the same second.
constexpr auto kSelectPasskeysByUserID = SelectAs<kCredentialColumns, kPasskeyDetailColumns>(
    "c.", "SELECT ",
    " FROM credentials c LEFT JOIN credential_details d ON d.credential_id = c.id\n"
    " WHERE c.user_id = ? ORDER BY c.created_at, c.rowid");
// The WHERE makes the SELECT's end plain to the parser before ON CONFLICT.
constexpr std::string_view kRenamePasskey =
    "INSERT INTO credential_details (credential_id, name)\n"
    " SELECT id, ? FROM credentials WHERE id = ? AND user_id = ?\n"
    " ON CONFLICT (credential_id) DO UPDATE SET name = excluded.name";
// The first ? stands in the column list and the second in the WHERE, so the credential id is bound
// before the user id. SUM over no rows is NULL, which COALESCE turns into 0 so that a user without
// passkeys still reads as a valid record.
constexpr auto kCountPasskeys =
    Select<kPasskeyHoldingColumns>("SELECT ", " FROM credentials WHERE user_id = ?");
// The user id in the WHERE keeps one user's request from deleting another user's passkey. The
// credential_details row goes with it by cascade.
constexpr std::string_view kDeletePasskey = "DELETE FROM credentials WHERE id = ? AND user_id = ?";
// Selecting from credentials means an unknown id inserts nothing instead of breaking the foreign
// key. On conflict only last_used_at is replaced, so a name given earlier stays.
constexpr std::string_view kRecordPasskeyUse =
    "INSERT INTO credential_details (credential_id, last_used_at)\n"
    " SELECT id, CURRENT_TIMESTAMP FROM credentials WHERE id = ?\n"
    " ON CONFLICT (credential_id) DO UPDATE SET last_used_at = excluded.last_used_at";

// kid breaks ties between keys created in the same second, so repeated listings agree on the
// order.
constexpr auto kSelectSigningKeys =
    Select<kSigningKeyColumns>("SELECT ", " FROM oidc_signing_keys ORDER BY created_at, kid");
// The unique algorithm makes a second replica's key a duplicate.
constexpr std::string_view kInsertSigningKey =
    "INSERT INTO oidc_signing_keys (kid, alg, private_pem, created_at) VALUES (?, ?, ?, ?)";
// used_at is left out and so starts as NULL, the mark of a code not yet used.
constexpr std::string_view kInsertAuthorizationCode =
    "INSERT INTO oidc_authorization_codes (code_hash, client_id, user_id, redirect_uri, scope,"
    " nonce, code_challenge, auth_time, amr, sid, expires_at)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The text filters neither on expiry nor on use: a spent code is still returned, with its used_at,
// and can be told from an unknown one.
constexpr auto kSelectAuthorizationCode = Select<kAuthorizationCodeColumns>(
    "SELECT ", " FROM oidc_authorization_codes WHERE code_hash = ?");
constexpr std::string_view kUseAuthorizationCode =
    "UPDATE oidc_authorization_codes SET used_at = ? WHERE code_hash = ?";
// revoked_at and rotated_at are left out and start as NULL. The thirteen marks follow the column
// list, and InsertOidcToken must pass its values in that same order.
constexpr std::string_view kInsertOidcToken =
    "INSERT INTO oidc_tokens (token_hash, kind, client_id, user_id, family, code_hash, scope,"
    " auth_time, amr, sid, issued_at, expires_at, family_expires_at)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Revoked, rotated and expired tokens are returned as well; their times in the record are what the
// caller has to judge by.
constexpr auto kSelectOidcToken =
    Select<kOidcTokenColumns>("SELECT ", " FROM oidc_tokens WHERE token_hash = ?");
constexpr std::string_view kMarkTokenRotated =
    "UPDATE oidc_tokens SET rotated_at = ? WHERE token_hash = ?";
// A token revoked before keeps its time.
constexpr std::string_view kRevokeTokenByHash =
    "UPDATE oidc_tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL";
// A family holds tokens of either kind, and this revokes them all at once, whatever their kind or
// expiry.
constexpr std::string_view kRevokeTokensOfFamily =
    "UPDATE oidc_tokens SET revoked_at = ? WHERE family = ? AND revoked_at IS NULL";
// A token whose code_hash is NULL is never matched, because NULL equals nothing in SQL.
constexpr std::string_view kRevokeTokensOfCode =
    "UPDATE oidc_tokens SET revoked_at = ? WHERE code_hash = ? AND revoked_at IS NULL";
constexpr auto kSelectConsent =
    Select<kConsentColumns>("SELECT ", " FROM oidc_consents WHERE user_id = ? AND client_id = ?");
// The new scope replaces the stored one and is not merged with it: saving "openid" over "openid
// email" leaves "openid".
constexpr std::string_view kUpsertConsent =
    "INSERT INTO oidc_consents (user_id, client_id, scope, granted_at) VALUES (?, ?, ?, ?)\n"
    " ON CONFLICT (user_id, client_id) DO UPDATE SET scope = excluded.scope,"
    " granted_at = excluded.granted_at";
// By the store's clock, as the revocation prune counts; a refresh token lasts with its family.
constexpr std::string_view kDropAuthorizationCodes =
    "DELETE FROM oidc_authorization_codes WHERE expires_at < unixepoch() - ?";
// With an age of 100 seconds, a token with expires_at 400 and family_expires_at 1000 goes once the
// clock is past 1100; with no family expiry it would go once past 500. Dropping it at its own
// expiry would lose the row while its family still lives.
constexpr std::string_view kDropOidcTokens =
    "DELETE FROM oidc_tokens WHERE coalesce(family_expires_at, expires_at) < unixepoch() - ?";

// The overload is chosen by the argument's type. An unsigned 32-bit value converts equally well to
// int64 and to bool and does not compile, so callers widen it first, as with
// std::int64_t{sign_count}.
Status BindValue(Statement& stmt, int position, std::int64_t value) {
  return stmt.BindInt64(position, value);
}
// A bare string literal would land here, since a pointer converts to bool before it converts to
// string_view; pass text as a std::string_view or std::string.
Status BindValue(Statement& stmt, int position, bool value) {
  return stmt.BindBool(position, value);
}
Status BindValue(Statement& stmt, int position, std::string_view value) {
  return stmt.BindText(position, value);
}
// Byte vectors convert to this span, so records and span parameters bind alike. An empty list
// stays an empty BLOB and satisfies NOT NULL; only an empty optional becomes NULL.
Status BindValue(Statement& stmt, int position, std::span<const std::uint8_t> value) {
  return stmt.BindBlob(position, value);
}
// Takes the nullable fields of the records, such as nonce, code_hash and family_expires_at, and
// hands a present value to the overload for its own type.
template <typename T>
Status BindValue(Statement& stmt, int position, const std::optional<T>& value) {
  // The test is whether a value is present, not what it is: a stored 0 or an empty text is bound
  // as itself, not as NULL.
  if (!value) return stmt.BindNull(position);
  return BindValue(stmt, position, *value);
}

// The statement for `sql` with `values` bound to its ? marks in order; the first failure.
template <typename... Values>
Result<Statement> Prepared(Connection& connection, std::string_view sql, const Values&... values) {
  // The statement comes from the connection's cache, and only one per text may be alive. A caller
  // must let it go out of scope before running the same query again on that connection.
  auto stmt = connection.Prepare(sql);
  if (!stmt) return stmt;
  // Raised before each bind, so the first value gets position 1, as Statement counts. The comma
  // fold below runs left to right: the four values of kUseEnrolmentToken go to positions 1, 2, 3
  // and 4.
  int position = 0;
  // Starts as success. Once a bind fails, the conditional keeps that error and skips the remaining
  // binds, so a later success cannot hide it.
  Status bound;
  ((bound = bound ? BindValue(*stmt, ++position, values) : bound), ...);
  // The statement goes out of scope on this path, which clears the values already bound before the
  // cache lends it out again.
  if (!bound) return std::unexpected(std::move(bound.error()));
  return stmt;
}

// Runs a statement that yields no rows.
template <typename... Values>
Status Execute(Connection& connection, std::string_view sql, const Values&... values) {
  auto stmt = Prepared(connection, sql, values...);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // A statement that matches no row is still a success. Methods that must tell the difference read
  // Changes() afterwards, before any other write on the connection.
  return stmt->Run();
}

// Binds the two column tables into a reader of one argument, the shape QueryAll expects. The
// tables are given in the order kSelectPasskeysByUserID selects them.
Result<Passkey> ReadPasskeyRow(const Statement& row) {
  return ReadPasskey(kCredentialColumns, kPasskeyDetailColumns, row);
}

// The record type is taken from the reader's Result: a reader returning Result<User> makes
// QueryOne give an optional User and QueryAll a vector of User.
template <typename Read>
using RecordOf = typename std::invoke_result_t<Read&, const Statement&>::value_type;

// The first row read by `read`; nothing when there is none.
template <typename Read, typename... Values>
Result<std::optional<RecordOf<Read>>> QueryOne(Connection& connection, std::string_view sql,
                                               Read read, const Values&... values) {
  auto stmt = Prepared(connection, sql, values...);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto step = stmt->Step();
  if (!step) return std::unexpected(std::move(step.error()));
  // No row is a success with an empty optional, so callers have three outcomes to handle: an
  // error, nothing found, and a record.
  if (*step == StepResult::kDone) return std::nullopt;
  // The record has to own its data, as leaving this function resets the statement and releases the
  // row. Rows after the first are never stepped to.
  auto record = read(*stmt);
  if (!record) return std::unexpected(std::move(record.error()));
  return std::move(*record);
}

// A failure after some rows, whether of SQLite or of a conversion, fails the whole listing.
template <typename Read, typename... Values>
Result<std::vector<RecordOf<Read>>> QueryAll(Connection& connection, std::string_view sql,
                                             Read read, const Values&... values) {
  auto stmt = Prepared(connection, sql, values...);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<RecordOf<Read>> records;
  for (;;) {
    // Each step replaces the current row, so a row is converted in full before the next step.
    auto step = stmt->Step();
    if (!step) return std::unexpected(std::move(step.error()));
    // With no rows at all, the list is empty and the call succeeds.
    if (*step == StepResult::kDone) return records;
    auto record = read(*stmt);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
}

// These two read column 0 directly, for queries whose single column is written into the text
// rather than taken from a column table.
Result<std::string> ReadGroupName(const Statement& row) { return row.ColumnText(0); }
Result<std::int64_t> ReadCount(const Statement& row) { return row.ColumnInt64(0); }

}  // namespace

// Inserts, then returns the row as stored, with the id and creation time the database gave it. An
// email already in use breaks the UNIQUE constraint and comes back as a conflict, before anything
// is read.
Result<User> SqliteQueries::CreateUserWithApproval(std::string_view email,
                                                   std::string_view display_name, bool approved) {
  if (auto inserted = Execute(connection_, kInsertUser, email, display_name, approved); !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  // Taken before the connection goes back, so no other insert can have moved it.
  auto user = FindUser(connection_.LastInsertRowID());
  if (!user) return std::unexpected(std::move(user.error()));
  // The outer check was for a failed query; this one is for a query that worked but found no row.
  if (!*user) return Fail("user not found", ErrorKind::kNotFound);
  return std::move(**user);
}

Result<std::optional<User>> SqliteQueries::FindUser(std::int64_t id) {
  return QueryOne(connection_, kSelectUserByID.view(), kRecordOf<kUserColumns>, id);
}

Result<std::optional<User>> SqliteQueries::FindUserByEmail(std::string_view email) {
  return QueryOne(connection_, kSelectUserByEmail.view(), kRecordOf<kUserColumns>, email);
}

Result<std::vector<User>> SqliteQueries::ListUsers() {
  return QueryAll(connection_, kSelectUsers.view(), kRecordOf<kUserColumns>);
}

// Succeeds for an id that does not exist and for a user already approved; neither is reported.
Status SqliteQueries::ApproveUser(std::int64_t id) {
  return Execute(connection_, kApproveUser, id);
}

// The write transaction holds the whole file already; the read checks the user is there.
Result<bool> SqliteQueries::LockUser(std::int64_t id) {
  auto user = FindUser(id);
  if (!user) return std::unexpected(std::move(user.error()));
  // The user itself is dropped; callers learn only whether the row exists.
  return user->has_value();
}

Result<bool> SqliteQueries::RemoveUser(std::int64_t id) {
  if (auto deleted = Execute(connection_, kDeleteUser, id); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  // Counts only rows deleted from users; SQLite leaves out those removed by cascade. It is
  // therefore above 0 exactly when the user existed.
  return connection_.Changes() > 0;
}

Result<bool> SqliteQueries::Revoke(std::int64_t user_id, std::int64_t not_before) {
  if (auto revoked = Execute(connection_, kRevokeSessions, not_before, user_id); !revoked) {
    return std::unexpected(std::move(revoked.error()));
  }
  // Zero only when the user does not exist, as the SELECT then yields nothing to insert. An update
  // counts even if it changes nothing: with 500 stored, revoking at 300 keeps 500 and still
  // returns true.
  return connection_.Changes() > 0;
}

Result<std::vector<Revocation>> SqliteQueries::ListRevocations() {
  return QueryAll(connection_, kSelectRevocations.view(), kRecordOf<kRevocationColumns>);
}

// With an age of 200 seconds, a revocation at 1000 is dropped once the clock is past 1200, and
// only if its user is gone. Returns whether any row was dropped.
Result<bool> SqliteQueries::DropRevocations(std::int64_t older_than_seconds) {
  if (auto pruned = Execute(connection_, kPruneRevocations, older_than_seconds); !pruned) {
    return std::unexpected(std::move(pruned.error()));
  }
  return connection_.Changes() > 0;
}

// Only on the watching connection (see Unit::kWatch).
Result<std::int64_t> SqliteQueries::DataVersion() {
  auto version = QueryOne(connection_, kDataVersion, ReadCount);
  if (!version) return std::unexpected(std::move(version.error()));
  if (!*version) return Fail("PRAGMA data_version returned no row");
  return **version;
}

// SQLite's own version moves with every commit.
Status SqliteQueries::BumpDataVersion() { return {}; }

Result<std::vector<std::string>> SqliteQueries::GetUserGroups(std::int64_t user_id) {
  return QueryAll(connection_, kSelectUserGroups, ReadGroupName, user_id);
}

Result<std::vector<GroupMembership>> SqliteQueries::ListGroupMemberships() {
  return QueryAll(connection_, kSelectGroupMemberships.view(), kRecordOf<kGroupMembershipColumns>);
}

// Replacing a user's groups takes this call and then AddUserGroup for each name; without one
// transaction around them, other connections could see the user with no groups or only some.
Status SqliteQueries::ClearUserGroups(std::int64_t user_id) {
  return Execute(connection_, kDeleteUserGroups, user_id);
}

Status SqliteQueries::AddUserGroup(std::int64_t user_id, std::string_view group) {
  return Execute(connection_, kInsertUserGroup, user_id, group);
}

// The write transaction it runs in keeps every other add out until it ends.
Result<std::int64_t> SqliteQueries::CountCredentials(std::int64_t user_id) {
  auto stmt = Prepared(connection_, kCountCredentials, user_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // COUNT(*) without GROUP BY yields one row even for a user with no credentials, so only a failed
  // step needs handling and the row can be read directly.
  if (auto step = stmt->Step(); !step) return std::unexpected(std::move(step.error()));
  return stmt->ColumnInt64(0);
}

Status SqliteQueries::InsertCredential(const Credential& credential) {
  // The values follow the column list of kInsertCredential. An empty AAGUID is stored as an empty
  // BLOB, although the column would accept NULL.
  return Execute(connection_, kInsertCredential, credential.ID, credential.UserID,
                 credential.PublicKey, std::string_view(credential.AttestationType),
                 credential.AAGUID, std::int64_t{credential.SignCount}, credential.CloneWarning);
}

Result<std::vector<Credential>> SqliteQueries::GetCredentialsByUserID(std::int64_t user_id) {
  return QueryAll(connection_, kSelectCredentialsByUserID.view(), kRecordOf<kCredentialColumns>,
                  user_id);
}

Status SqliteQueries::UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                                std::uint32_t sign_count) {
  // The new count comes first because SET stands before WHERE in the text; the values follow the
  // marks, not the method's parameters.
  return Execute(connection_, kUpdateSignCount, std::int64_t{sign_count}, credential_id);
}

Result<std::vector<Passkey>> SqliteQueries::GetPasskeysByUserID(std::int64_t user_id) {
  return QueryAll(connection_, kSelectPasskeysByUserID.view(), ReadPasskeyRow, user_id);
}

Result<bool> SqliteQueries::NamePasskey(std::int64_t user_id,
                                        std::span<const std::uint8_t> credential_id,
                                        std::string_view name) {
  if (auto named = Execute(connection_, kRenamePasskey, name, credential_id, user_id); !named) {
    return std::unexpected(std::move(named.error()));
  }
  // False when the credential does not exist or belongs to another user. Giving a passkey the name
  // it already has still counts as a change and returns true.
  return connection_.Changes() > 0;
}

// The write transaction holds the file, so the count stands until the delete.
Result<PasskeyHolding> SqliteQueries::HoldPasskeys(std::int64_t user_id,
                                                   std::span<const std::uint8_t> credential_id) {
  // For a user with three passkeys, one of them this credential, the row is COUNT 3 and SUM 0 + 1
  // + 0 = 1, read as total 3 and holds true. For a credential that is not theirs the sum is 0 and
  // holds is false.
  auto stmt = Prepared(connection_, kCountPasskeys.view(), credential_id, user_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto step = stmt->Step(); !step) return std::unexpected(std::move(step.error()));
  return ReadRecord(kPasskeyHoldingColumns, *stmt);
}

// Does not say whether a row was deleted; HoldPasskeys, run before it in the same transaction, is
// what tells whether the user holds the passkey.
Status SqliteQueries::RemovePasskey(std::int64_t user_id,
                                    std::span<const std::uint8_t> credential_id) {
  return Execute(connection_, kDeletePasskey, credential_id, user_id);
}

Status SqliteQueries::RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) {
  return Execute(connection_, kRecordPasskeyUse, credential_id);
}

Status SqliteQueries::SetEnrolmentToken(std::int64_t user_id,
                                        std::span<const std::uint8_t> token_hash,
                                        std::int64_t expires_at) {
  return Execute(connection_, kUpsertEnrolmentToken, user_id, token_hash, expires_at);
}

Result<std::optional<EnrolmentToken>> SqliteQueries::FindEnrolmentToken(
    std::span<const std::uint8_t> token_hash) {
  return QueryOne(connection_, kSelectEnrolmentToken.view(), kRecordOf<kEnrolmentTokenColumns>,
                  token_hash);
}

Result<bool> SqliteQueries::UseEnrolmentToken(std::span<const std::uint8_t> token_hash,
                                              std::int64_t user_id, std::int64_t now) {
  // now is bound twice, first as the time of use and last for the expiry test. The comparison is
  // strict: a link with expires_at 1000 is refused when now is 1000.
  auto stmt = Prepared(connection_, kUseEnrolmentToken, now, token_hash, user_id, now);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto step = stmt->Step();
  if (!step) return std::unexpected(std::move(step.error()));
  // SQLite makes all the changes of a RETURNING statement before its first row comes out, so one
  // step is enough. No row means the link is unknown, another user's, already used or expired,
  // without saying which.
  return *step == StepResult::kRow;
}

Status SqliteQueries::PruneSpentChallenges() { return Execute(connection_, kPruneSpentChallenges); }

// A conflict error here means the challenge was spent before; callers should tell it from other
// failures by the error's kind.
Status SqliteQueries::RecordSpentChallenge(std::span<const std::uint8_t> challenge_hash,
                                           std::int64_t expires_at) {
  return Execute(connection_, kSpendChallenge, challenge_hash, expires_at);
}

Result<std::vector<StoredSigningKey>> SqliteQueries::ListSigningKeys() {
  return QueryAll(connection_, kSelectSigningKeys.view(), kRecordOf<kSigningKeyColumns>);
}

// Fails as a conflict when a key for the same algorithm is already stored; ListSigningKeys then
// gives the key that was kept.
Status SqliteQueries::AddSigningKey(const StoredSigningKey& key) {
  return Execute(connection_, kInsertSigningKey, std::string_view(key.kid),
                 std::string_view(key.alg), std::string_view(key.private_pem), key.created_at);
}

Status SqliteQueries::SaveAuthorizationCode(const AuthorizationCode& code) {
  return Execute(connection_, kInsertAuthorizationCode, code.code_hash,
                 std::string_view(code.client_id), code.user_id,
                 std::string_view(code.redirect_uri), std::string_view(code.scope), code.nonce,
                 code.code_challenge, code.auth_time, std::string_view(code.amr),
                 std::string_view(code.sid), code.expires_at);
}

Result<std::optional<AuthorizationCode>> SqliteQueries::FindAuthorizationCode(
    std::span<const std::uint8_t> code_hash) {
  return QueryOne(connection_, kSelectAuthorizationCode.view(),
                  kRecordOf<kAuthorizationCodeColumns>, code_hash);
}

// The write transaction holds the whole file already.
Result<std::optional<AuthorizationCode>> SqliteQueries::HoldAuthorizationCode(
    std::span<const std::uint8_t> code_hash) {
  return FindAuthorizationCode(code_hash);
}

Status SqliteQueries::UseAuthorizationCode(std::span<const std::uint8_t> code_hash,
                                           std::int64_t now) {
  // Writes the time whether or not one is there already, unlike UseEnrolmentToken. An earlier use
  // shows in the used_at that HoldAuthorizationCode returns, read before this within the same
  // write transaction.
  return Execute(connection_, kUseAuthorizationCode, now, code_hash);
}

Result<std::optional<OidcToken>> SqliteQueries::FindOidcToken(
    std::span<const std::uint8_t> token_hash) {
  return QueryOne(connection_, kSelectOidcToken.view(), kRecordOf<kOidcTokenColumns>, token_hash);
}

// The write transaction holds the whole file already.
Result<std::optional<OidcToken>> SqliteQueries::HoldOidcToken(
    std::span<const std::uint8_t> token_hash) {
  return FindOidcToken(token_hash);
}

// revoked_at and rotated_at of the record are not written: a new row starts neither revoked nor
// rotated, whatever the record holds.
Status SqliteQueries::InsertOidcToken(const OidcToken& token) {
  return Execute(connection_, kInsertOidcToken, token.token_hash, OidcTokenKindName(token.kind),
                 std::string_view(token.client_id), token.user_id, token.family, token.code_hash,
                 std::string_view(token.scope), token.auth_time, std::string_view(token.amr),
                 std::string_view(token.sid), token.issued_at, token.expires_at,
                 token.family_expires_at);
}

Status SqliteQueries::MarkTokenRotated(std::span<const std::uint8_t> token_hash, std::int64_t now) {
  return Execute(connection_, kMarkTokenRotated, now, token_hash);
}

Result<bool> SqliteQueries::RevokeTokenByHash(std::span<const std::uint8_t> token_hash,
                                              std::int64_t now) {
  if (auto revoked = Execute(connection_, kRevokeTokenByHash, now, token_hash); !revoked) {
    return std::unexpected(std::move(revoked.error()));
  }
  // False when the token is unknown or was revoked earlier, since the statement skips rows that
  // already have a revoked_at.
  return connection_.Changes() > 0;
}

Result<bool> SqliteQueries::RevokeTokensOfFamily(std::span<const std::uint8_t> family,
                                                 std::int64_t now) {
  if (auto revoked = Execute(connection_, kRevokeTokensOfFamily, now, family); !revoked) {
    return std::unexpected(std::move(revoked.error()));
  }
  // True if at least one token was revoked now; a second call for the same family returns false
  // and leaves the first times in place.
  return connection_.Changes() > 0;
}

Result<bool> SqliteQueries::RevokeTokensOfCode(std::span<const std::uint8_t> code_hash,
                                               std::int64_t now) {
  if (auto revoked = Execute(connection_, kRevokeTokensOfCode, now, code_hash); !revoked) {
    return std::unexpected(std::move(revoked.error()));
  }
  return connection_.Changes() > 0;
}

Result<std::optional<Consent>> SqliteQueries::GetConsent(std::int64_t user_id,
                                                         std::string_view client_id) {
  // Nothing is returned for a pair without a consent; the primary key (user_id, client_id) allows
  // one row at most.
  return QueryOne(connection_, kSelectConsent.view(), kRecordOf<kConsentColumns>, user_id,
                  client_id);
}

Status SqliteQueries::SaveConsent(const Consent& consent) {
  return Execute(connection_, kUpsertConsent, consent.user_id, std::string_view(consent.client_id),
                 std::string_view(consent.scope), consent.granted_at);
}

Status SqliteQueries::DropAuthorizationCodes(std::int64_t older_than_seconds) {
  return Execute(connection_, kDropAuthorizationCodes, older_than_seconds);
}

Status SqliteQueries::DropOidcTokens(std::int64_t older_than_seconds) {
  return Execute(connection_, kDropOidcTokens, older_than_seconds);
}

}  // namespace corvane::database::sqlite
