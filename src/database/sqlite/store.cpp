// The statement of each operation, and the mapping between rows and records.
#include "database/sqlite/store.h"

#include <chrono>
#include <optional>
#include <span>
#include <utility>

#include "database/sqlite/schema_migration.h"
#include "database/sqlite/write_transaction.h"

namespace corvane::database::sqlite {
namespace {

constexpr std::string_view kInsertUser =
    "INSERT INTO users (email, display_name, approved) VALUES (?, ?, ?)";
constexpr std::string_view kSelectUserByID =
    "SELECT id, email, display_name, approved, created_at FROM users WHERE id = ?";
constexpr std::string_view kSelectUserByEmail =
    "SELECT id, email, display_name, approved, created_at FROM users WHERE email = ?";
constexpr std::string_view kSelectUsers =
    "SELECT id, email, display_name, approved, created_at FROM users ORDER BY created_at DESC";
constexpr std::string_view kApproveUser = "UPDATE users SET approved = TRUE WHERE id = ?";
constexpr std::string_view kDeleteUser = "DELETE FROM users WHERE id = ?";
// Only for a user that exists; the WHERE also settles SQLite's parse of an upsert after a SELECT.
constexpr std::string_view kRevokeSessions =
    "INSERT INTO session_revocations (user_id, not_before) SELECT id, ? FROM users WHERE id = ?\n"
    " ON CONFLICT (user_id) DO UPDATE SET not_before = max(not_before, excluded.not_before)";
constexpr std::string_view kSelectRevocations =
    "SELECT user_id, not_before FROM session_revocations ORDER BY user_id";
// By the store's clock, which every replica shares, never by the asking process's.
constexpr std::string_view kPruneRevocations =
    "DELETE FROM session_revocations WHERE not_before < unixepoch() - ?"
    " AND user_id NOT IN (SELECT id FROM users)";
constexpr std::string_view kSelectUserGroups =
    "SELECT name FROM user_groups WHERE user_id = ? ORDER BY name";
constexpr std::string_view kSelectGroupMemberships =
    "SELECT user_id, name FROM user_groups ORDER BY user_id, name";
constexpr std::string_view kDeleteUserGroups = "DELETE FROM user_groups WHERE user_id = ?";
constexpr std::string_view kInsertUserGroup =
    "INSERT OR IGNORE INTO user_groups (user_id, name) VALUES (?, ?)";
constexpr std::string_view kDataVersion = "PRAGMA data_version";
constexpr std::string_view kUpsertEnrolmentToken =
    "INSERT INTO enrolment_tokens (user_id, token_hash, expires_at) VALUES (?, ?, ?)\n"
    " ON CONFLICT (user_id) DO UPDATE SET token_hash = excluded.token_hash,"
    " expires_at = excluded.expires_at, used_at = NULL";
constexpr std::string_view kSelectEnrolmentToken =
    "SELECT user_id, expires_at, used_at IS NOT NULL FROM enrolment_tokens WHERE token_hash = ?";
// RETURNING tells whether a row was taken, on the connection that took it.
constexpr std::string_view kUseEnrolmentToken =
    "UPDATE enrolment_tokens SET used_at = ?\n"
    " WHERE token_hash = ? AND user_id = ? AND used_at IS NULL AND expires_at > ?"
    " RETURNING user_id";
// Expiry by the store's clock, as the revocation prune counts. The primary key makes a second
// spend of the same challenge fail as a duplicate, on whichever connection it comes.
constexpr std::string_view kPruneSpentChallenges =
    "DELETE FROM spent_challenges WHERE expires_at < unixepoch()";
constexpr std::string_view kSpendChallenge =
    "INSERT INTO spent_challenges (challenge_hash, expires_at) VALUES (?, ?)";
constexpr std::string_view kInsertCredential =
    "INSERT INTO credentials (id, user_id, public_key, attestation_type, aaguid, sign_count, clone_warning)\n"
    "\t\t VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kCountCredentials = "SELECT COUNT(*) FROM credentials WHERE user_id = ?";
constexpr std::string_view kSelectCredentialsByUserID =
    "SELECT id, user_id, public_key, attestation_type, aaguid, sign_count, clone_warning, created_at\n"
    "\t\t FROM credentials WHERE user_id = ?";
constexpr std::string_view kUpdateSignCount = "UPDATE credentials SET sign_count = ? WHERE id = ?";
constexpr std::string_view kSelectPasskeysByUserID =
    "SELECT c.id, c.user_id, c.public_key, c.attestation_type, c.aaguid, c.sign_count,\n"
    " c.clone_warning, c.created_at, d.name, d.last_used_at\n"
    " FROM credentials c LEFT JOIN credential_details d ON d.credential_id = c.id\n"
    " WHERE c.user_id = ? ORDER BY c.created_at, c.rowid";
// The WHERE makes the SELECT's end plain to the parser before ON CONFLICT.
constexpr std::string_view kRenamePasskey =
    "INSERT INTO credential_details (credential_id, name)\n"
    " SELECT id, ? FROM credentials WHERE id = ? AND user_id = ?\n"
    " ON CONFLICT (credential_id) DO UPDATE SET name = excluded.name";
constexpr std::string_view kCountPasskeys =
    "SELECT COUNT(*), COALESCE(SUM(id = ?), 0) FROM credentials WHERE user_id = ?";
constexpr std::string_view kDeletePasskey = "DELETE FROM credentials WHERE id = ? AND user_id = ?";
constexpr std::string_view kRecordPasskeyUse =
    "INSERT INTO credential_details (credential_id, last_used_at)\n"
    " SELECT id, CURRENT_TIMESTAMP FROM credentials WHERE id = ?\n"
    " ON CONFLICT (credential_id) DO UPDATE SET last_used_at = excluded.last_used_at";

// The first failure among binds made in order (a braced list is evaluated left to right).
Status FirstFailure(std::initializer_list<Status> results) {
  for (const Status& result : results) {
    if (!result) return result;
  }
  return {};
}

Result<User> ReadUser(const Statement& row) {
  User user;
  std::optional<Error> failure;
  Take(row.ColumnInt64(0), user.ID, failure);
  Take(row.ColumnText(1), user.Email, failure);
  Take(row.ColumnText(2), user.DisplayName, failure);
  Take(row.ColumnBool(3), user.Approved, failure);
  Take(row.ColumnTime(4), user.CreatedAt, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return user;
}

Result<Credential> ReadCredential(const Statement& row) {
  Credential credential;
  std::optional<Error> failure;
  Take(row.ColumnBlob(0), credential.ID, failure);
  Take(row.ColumnInt64(1), credential.UserID, failure);
  Take(row.ColumnBlob(2), credential.PublicKey, failure);
  Take(row.ColumnText(3), credential.AttestationType, failure);
  Take(row.ColumnBlob(4), credential.AAGUID, failure);
  Take(row.ColumnUint32(5), credential.SignCount, failure);
  Take(row.ColumnBool(6), credential.CloneWarning, failure);
  Take(row.ColumnTime(7), credential.CreatedAt, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return credential;
}

Result<Passkey> ReadPasskey(const Statement& row) {
  auto credential = ReadCredential(row);
  if (!credential) return std::unexpected(std::move(credential.error()));
  Passkey passkey{std::move(*credential), std::nullopt, std::nullopt};
  if (!row.ColumnIsNull(8)) {
    auto name = row.ColumnText(8);
    if (!name) return std::unexpected(std::move(name.error()));
    passkey.name = std::move(*name);
  }
  if (!row.ColumnIsNull(9)) {
    auto used = row.ColumnTime(9);
    if (!used) return std::unexpected(std::move(used.error()));
    passkey.last_used_at = *used;
  }
  return passkey;
}

// Runs a statement that yields no rows.
template <typename Bind>
Status Execute(Connection& connection, std::string_view sql, Bind bind) {
  auto stmt = connection.Prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = bind(*stmt); !bound) return bound;
  return stmt->Run();
}

template <typename Bind>
Result<User> QueryUser(Connection& connection, std::string_view sql, Bind bind) {
  auto stmt = connection.Prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = bind(*stmt); !bound) return std::unexpected(std::move(bound.error()));
  auto step = stmt->Step();
  if (!step) return std::unexpected(std::move(step.error()));
  if (*step == StepResult::kDone) return Fail("user not found", ErrorKind::kNotFound);
  return ReadUser(*stmt);
}

// A failure after some rows, whether of SQLite or of a conversion, fails the whole listing.
template <typename Record, typename Bind, typename Read>
Result<std::vector<Record>> QueryAll(Connection& connection, std::string_view sql, Bind bind,
                                     Read read) {
  auto stmt = connection.Prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = bind(*stmt); !bound) return std::unexpected(std::move(bound.error()));
  std::vector<Record> records;
  for (;;) {
    auto step = stmt->Step();
    if (!step) return std::unexpected(std::move(step.error()));
    if (*step == StepResult::kDone) return records;
    auto record = read(*stmt);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
}

Result<Revocation> ReadRevocation(const Statement& row) {
  Revocation revocation;
  std::optional<Error> failure;
  Take(row.ColumnInt64(0), revocation.user_id, failure);
  Take(row.ColumnInt64(1), revocation.not_before, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return revocation;
}

Result<GroupMembership> ReadGroupMembership(const Statement& row) {
  GroupMembership membership;
  std::optional<Error> failure;
  Take(row.ColumnInt64(0), membership.user_id, failure);
  Take(row.ColumnText(1), membership.group, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return membership;
}

Result<std::string> ReadGroupName(const Statement& row) { return row.ColumnText(0); }

Status NoBindings(Statement&) { return {}; }

// Within a write transaction: expired spends dropped, this one recorded (kConflict if spent).
Status SpendWithin(Connection& connection, std::span<const std::uint8_t> challenge_hash,
                   std::int64_t expires_at) {
  if (auto pruned = Execute(connection, kPruneSpentChallenges, NoBindings); !pruned) return pruned;
  return Execute(connection, kSpendChallenge, [&](Statement& stmt) {
    return FirstFailure({stmt.BindBlob(1, challenge_hash), stmt.BindInt64(2, expires_at)});
  });
}

Status InsertRevocation(Connection& connection, std::int64_t user_id, std::int64_t not_before) {
  return Execute(connection, kRevokeSessions, [&](Statement& stmt) {
    return FirstFailure({stmt.BindInt64(1, not_before), stmt.BindInt64(2, user_id)});
  });
}

std::int64_t CurrentSecond() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Status InsertUser(Connection& connection, std::string_view email, std::string_view display_name,
                  bool approved) {
  return Execute(connection, kInsertUser, [&](Statement& stmt) {
    return FirstFailure(
        {stmt.BindText(1, email), stmt.BindText(2, display_name), stmt.BindBool(3, approved)});
  });
}

Status BindCredential(Statement& stmt, const Credential& credential) {
  return FirstFailure({
      stmt.BindBlob(1, credential.ID),
      stmt.BindInt64(2, credential.UserID),
      stmt.BindBlob(3, credential.PublicKey),
      stmt.BindText(4, credential.AttestationType),
      stmt.BindBlob(5, credential.AAGUID),
      stmt.BindInt64(6, std::int64_t{credential.SignCount}),
      stmt.BindBool(7, credential.CloneWarning),
  });
}

// Only inside a write transaction: the lock it holds keeps every other add out between the
// count and the insert.
Status InsertCredentialWithin(Connection& connection, const Credential& credential,
                              std::size_t max_per_user) {
  std::int64_t held = 0;
  {
    auto stmt = connection.Prepare(kCountCredentials);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto bound = stmt->BindInt64(1, credential.UserID); !bound) return bound;
    auto step = stmt->Step();
    if (!step) return std::unexpected(std::move(step.error()));
    auto count = stmt->ColumnInt64(0);
    if (!count) return std::unexpected(std::move(count.error()));
    held = *count;
  }
  if (held >= static_cast<std::int64_t>(max_per_user)) {
    return std::unexpected(PasskeyLimitReached(max_per_user));
  }
  return Execute(connection, kInsertCredential,
                 [&credential](Statement& stmt) { return BindCredential(stmt, credential); });
}

}  // namespace

SqliteStore::SqliteStore(std::string path) : conn_(path), path_(std::move(path)) {}

Result<std::unique_ptr<SqliteStore>> SqliteStore::New(std::string_view path) {
  std::unique_ptr<SqliteStore> db(new SqliteStore(std::string(path)));
  if (auto migrated = db->migrate(); !migrated) return std::unexpected(std::move(migrated.error()));
  return db;
}

Status SqliteStore::Close() {
  Status status = conn_.Close();
  std::lock_guard lock(watch_mutex_);
  if (watch_) {
    auto closed = watch_->Close();
    watch_.reset();
    if (!closed && status) status = std::move(closed);
  }
  return status;
}

Status SqliteStore::migrate() {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto migrated = MigrateSchema(**lease, path_);
  if (!migrated) return std::unexpected(std::move(migrated.error()));
  migration_ = *migrated;
  return {};
}

Result<User> SqliteStore::CreateUserWithApproval(std::string_view email,
                                                 std::string_view display_name,
                                                 bool approved) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  auto inserted = InsertUser(connection, email, display_name, approved);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  // Taken before the lease goes back, so no other insert can have moved it.
  const std::int64_t id = connection.LastInsertRowID();
  return QueryUser(connection, kSelectUserByID,
                   [id](Statement& stmt) { return stmt.BindInt64(1, id); });
}

std::expected<User, EnrolmentFailure> SqliteStore::CreateUserWithCredential(
    std::string_view email, std::string_view display_name, bool approved,
    Credential credential) const {
  using Step = EnrolmentFailure::Step;
  auto lease = conn_.Acquire();
  if (!lease) return EnrolmentFailure::At(Step::kUser, std::move(lease.error()));
  Connection& connection = **lease;
  // The step a failure belongs to: a failed BEGIN is the user's, a failed COMMIT the
  // credential's.
  Step step = Step::kUser;
  auto user = WithWriteTransaction(connection, [&]() -> Result<User> {
    if (auto inserted = InsertUser(connection, email, display_name, approved); !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
    const std::int64_t id = connection.LastInsertRowID();
    credential.UserID = id;
    step = Step::kCredential;
    if (auto saved =
            Execute(connection, kInsertCredential,
                    [&credential](Statement& stmt) { return BindCredential(stmt, credential); });
        !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    step = Step::kUser;
    auto stored = QueryUser(connection, kSelectUserByID,
                            [id](Statement& stmt) { return stmt.BindInt64(1, id); });
    if (stored) step = Step::kCredential;
    return stored;
  });
  if (!user) return EnrolmentFailure::At(step, std::move(user.error()));
  return std::move(*user);
}

Result<User> SqliteStore::GetUser(std::int64_t id) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryUser(**lease, kSelectUserByID,
                   [id](Statement& stmt) { return stmt.BindInt64(1, id); });
}

Result<User> SqliteStore::GetUserByEmail(std::string_view email) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryUser(**lease, kSelectUserByEmail,
                   [email](Statement& stmt) { return stmt.BindText(1, email); });
}

Result<std::vector<User>> SqliteStore::ListUsers() const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryAll<User>(**lease, kSelectUsers, NoBindings, ReadUser);
}

Status SqliteStore::ApproveUser(std::int64_t id) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return Execute(**lease, kApproveUser, [id](Statement& stmt) { return stmt.BindInt64(1, id); });
}

Status SqliteStore::DeleteUser(std::int64_t id,
                               std::optional<std::int64_t> sessions_not_before) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  return WithWriteTransaction(connection, [&]() -> Status {
    if (auto revoked =
            InsertRevocation(connection, id, sessions_not_before.value_or(CurrentSecond()));
        !revoked) {
      return revoked;
    }
    return Execute(connection, kDeleteUser,
                   [id](Statement& stmt) { return stmt.BindInt64(1, id); });
  });
}

Result<bool> SqliteStore::RevokeSessions(std::int64_t user_id, std::int64_t not_before) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  if (auto done = InsertRevocation(**lease, user_id, not_before); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return (*lease)->Changes() > 0;
}

Result<std::vector<Revocation>> SqliteStore::ListRevocations() const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryAll<Revocation>(**lease, kSelectRevocations, NoBindings, ReadRevocation);
}

Status SqliteStore::PruneRevocations(std::int64_t older_than_seconds) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return Execute(**lease, kPruneRevocations, [older_than_seconds](Statement& stmt) {
    return stmt.BindInt64(1, older_than_seconds);
  });
}

Result<std::int64_t> SqliteStore::DataVersion() const {
  std::lock_guard lock(watch_mutex_);
  if (!watch_) {
    auto opened = Connection::Open(path_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    watch_ = std::move(*opened);
  }
  auto stmt = watch_->Prepare(kDataVersion);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto step = stmt->Step();
  if (!step) return std::unexpected(std::move(step.error()));
  if (*step == StepResult::kDone) return Fail("PRAGMA data_version returned no row");
  return stmt->ColumnInt64(0);
}

Result<std::vector<std::string>> SqliteStore::GetUserGroups(std::int64_t user_id) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryAll<std::string>(
      **lease, kSelectUserGroups, [user_id](Statement& stmt) { return stmt.BindInt64(1, user_id); },
      ReadGroupName);
}

Result<bool> SqliteStore::SetUserGroups(std::int64_t user_id,
                                        const std::vector<std::string>& groups) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  return WithWriteTransaction(connection, [&]() -> Result<bool> {
    // Inside the transaction, so a user deleted meanwhile is never given groups. With no
    // such user nothing has been written, so the commit that follows writes nothing either.
    auto user = QueryUser(connection, kSelectUserByID,
                          [user_id](Statement& stmt) { return stmt.BindInt64(1, user_id); });
    if (!user) {
      if (user.error().kind != ErrorKind::kNotFound) {
        return std::unexpected(std::move(user.error()));
      }
      return false;
    }
    if (auto cleared = Execute(connection, kDeleteUserGroups,
                               [user_id](Statement& stmt) { return stmt.BindInt64(1, user_id); });
        !cleared) {
      return std::unexpected(std::move(cleared.error()));
    }
    for (const std::string& group : groups) {
      if (auto added =
              Execute(connection, kInsertUserGroup,
                      [&](Statement& stmt) {
                        return FirstFailure({stmt.BindInt64(1, user_id), stmt.BindText(2, group)});
                      });
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    return true;
  });
}

Result<std::vector<GroupMembership>> SqliteStore::ListGroupMemberships() const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryAll<GroupMembership>(**lease, kSelectGroupMemberships, NoBindings,
                                   ReadGroupMembership);
}

Status SqliteStore::SaveCredential(const Credential& credential, std::size_t max_per_user) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  return WithWriteTransaction(connection, [&]() -> Status {
    return InsertCredentialWithin(connection, credential, max_per_user);
  });
}

Result<std::vector<Credential>> SqliteStore::GetCredentialsByUserID(std::int64_t user_id) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryAll<Credential>(
      **lease, kSelectCredentialsByUserID,
      [user_id](Statement& stmt) { return stmt.BindInt64(1, user_id); }, ReadCredential);
}

Status SqliteStore::UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                              std::uint32_t sign_count) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return Execute(**lease, kUpdateSignCount, [&](Statement& stmt) {
    return FirstFailure(
        {stmt.BindInt64(1, std::int64_t{sign_count}), stmt.BindBlob(2, credential_id)});
  });
}

Result<std::vector<Passkey>> SqliteStore::GetPasskeysByUserID(std::int64_t user_id) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return QueryAll<Passkey>(
      **lease, kSelectPasskeysByUserID,
      [user_id](Statement& stmt) { return stmt.BindInt64(1, user_id); }, ReadPasskey);
}

Status SqliteStore::RenamePasskey(std::int64_t user_id,
                                  const std::vector<std::uint8_t>& credential_id,
                                  std::string_view name) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  auto done = Execute(connection, kRenamePasskey, [&](Statement& stmt) {
    return FirstFailure(
        {stmt.BindText(1, name), stmt.BindBlob(2, credential_id), stmt.BindInt64(3, user_id)});
  });
  if (!done) return done;
  if (connection.Changes() == 0) return Fail("passkey not found", ErrorKind::kNotFound);
  return {};
}

Status SqliteStore::DeletePasskey(std::int64_t user_id,
                                  const std::vector<std::uint8_t>& credential_id,
                                  bool keep_last) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  return WithWriteTransaction(connection, [&]() -> Status {
    std::int64_t total = 0;
    std::int64_t matching = 0;
    {
      auto stmt = connection.Prepare(kCountPasskeys);
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (auto bound =
              FirstFailure({stmt->BindBlob(1, credential_id), stmt->BindInt64(2, user_id)});
          !bound) {
        return bound;
      }
      auto step = stmt->Step();
      if (!step) return std::unexpected(std::move(step.error()));
      std::optional<Error> failure;
      Take(stmt->ColumnInt64(0), total, failure);
      Take(stmt->ColumnInt64(1), matching, failure);
      if (failure) return std::unexpected(std::move(*failure));
    }
    if (matching == 0) return Fail("passkey not found", ErrorKind::kNotFound);
    if (keep_last && total == 1) return Fail("the user's only passkey", ErrorKind::kConflict);
    return Execute(connection, kDeletePasskey, [&](Statement& stmt) {
      return FirstFailure({stmt.BindBlob(1, credential_id), stmt.BindInt64(2, user_id)});
    });
  });
}

Status SqliteStore::RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return Execute(**lease, kRecordPasskeyUse,
                 [&](Statement& stmt) { return stmt.BindBlob(1, credential_id); });
}

Status SqliteStore::SetEnrolmentToken(std::int64_t user_id,
                                      std::span<const std::uint8_t> token_hash,
                                      std::int64_t expires_at) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  return Execute(**lease, kUpsertEnrolmentToken, [&](Statement& stmt) {
    return FirstFailure(
        {stmt.BindInt64(1, user_id), stmt.BindBlob(2, token_hash), stmt.BindInt64(3, expires_at)});
  });
}

Result<EnrolmentToken> SqliteStore::GetEnrolmentToken(
    std::span<const std::uint8_t> token_hash) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  auto stmt = (*lease)->Prepare(kSelectEnrolmentToken);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->BindBlob(1, token_hash); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  auto step = stmt->Step();
  if (!step) return std::unexpected(std::move(step.error()));
  if (*step == StepResult::kDone) return Fail("enrolment token not found", ErrorKind::kNotFound);
  EnrolmentToken token;
  std::optional<Error> failure;
  Take(stmt->ColumnInt64(0), token.UserID, failure);
  Take(stmt->ColumnInt64(1), token.ExpiresAt, failure);
  Take(stmt->ColumnBool(2), token.Used, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return token;
}

Status SqliteStore::SaveEnrolledCredential(std::span<const std::uint8_t> token_hash,
                                           std::int64_t now, const Credential& credential,
                                           std::size_t max_per_user) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  return WithWriteTransaction(connection, [&]() -> Status {
    {
      auto stmt = connection.Prepare(kUseEnrolmentToken);
      if (!stmt) return std::unexpected(std::move(stmt.error()));
      if (auto bound =
              FirstFailure({stmt->BindInt64(1, now), stmt->BindBlob(2, token_hash),
                            stmt->BindInt64(3, credential.UserID), stmt->BindInt64(4, now)});
          !bound) {
        return bound;
      }
      auto step = stmt->Step();
      if (!step) return std::unexpected(std::move(step.error()));
      if (*step == StepResult::kDone) {
        return Fail("enrolment token no longer valid", ErrorKind::kNotFound);
      }
    }
    // A refusal here rolls the token's use back with everything else.
    return InsertCredentialWithin(connection, credential, max_per_user);
  });
}

Status SqliteStore::SpendChallenge(std::span<const std::uint8_t> challenge_hash,
                                   std::int64_t expires_at) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  return WithWriteTransaction(connection,
                              [&] { return SpendWithin(connection, challenge_hash, expires_at); });
}

Status SqliteStore::RecordSignIn(std::span<const std::uint8_t> challenge_hash,
                                 std::int64_t expires_at,
                                 const std::vector<std::uint8_t>& credential_id,
                                 std::uint32_t sign_count) const {
  auto lease = conn_.Acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  Connection& connection = **lease;
  return WithWriteTransaction(connection, [&]() -> Status {
    if (auto spent = SpendWithin(connection, challenge_hash, expires_at); !spent) return spent;
    if (auto counted = Execute(connection, kUpdateSignCount,
                               [&](Statement& stmt) {
                                 return FirstFailure({stmt.BindInt64(1, std::int64_t{sign_count}),
                                                      stmt.BindBlob(2, credential_id)});
                               });
        !counted) {
      return counted;
    }
    return Execute(connection, kRecordPasskeyUse,
                   [&](Statement& stmt) { return stmt.BindBlob(1, credential_id); });
  });
}

}  // namespace corvane::database::sqlite
