// The statement of each operation in PostgreSQL's dialect (kept to what other engines that
// speak it also accept), and the mapping between rows and records.
#include "database/postgres/store.h"

#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "database/postgres/schema.h"

namespace corvane::database::postgres {
namespace {

// Each reads the user's columns in the order ReadUser takes them.
constexpr std::string_view kInsertUser =
    "INSERT INTO users (email, display_name, approved) VALUES ($1, $2, $3)"
    " RETURNING id, email, display_name, approved, CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT)";
constexpr std::string_view kSelectUserByID =
    "SELECT id, email, display_name, approved, CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT)"
    " FROM users WHERE id = $1";
constexpr std::string_view kSelectUserByEmail =
    "SELECT id, email, display_name, approved, CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT)"
    " FROM users WHERE email = $1";
constexpr std::string_view kSelectUsers =
    "SELECT id, email, display_name, approved, CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT)"
    " FROM users ORDER BY created_at DESC, id DESC";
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
constexpr std::string_view kSelectRevocations =
    "SELECT user_id, not_before FROM session_revocations ORDER BY user_id";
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
constexpr std::string_view kSelectGroupMemberships =
    "SELECT user_id, name FROM user_groups ORDER BY user_id, name";
constexpr std::string_view kDeleteUserGroups = "DELETE FROM user_groups WHERE user_id = $1";
constexpr std::string_view kInsertUserGroup =
    "INSERT INTO user_groups (user_id, name) VALUES ($1, $2) ON CONFLICT DO NOTHING";
constexpr std::string_view kInsertCredential =
    "INSERT INTO credentials (id, user_id, public_key, attestation_type, aaguid, sign_count,"
    " clone_warning) VALUES ($1, $2, $3, $4, $5, $6, $7)";
constexpr std::string_view kCountCredentials =
    "SELECT COUNT(*) FROM credentials WHERE user_id = $1";
constexpr std::string_view kSelectCredentialsByUserID =
    "SELECT id, user_id, public_key, attestation_type, aaguid, sign_count, clone_warning,"
    " CAST(EXTRACT(EPOCH FROM created_at) AS BIGINT) FROM credentials WHERE user_id = $1"
    " ORDER BY rowid";
constexpr std::string_view kUpdateSignCount =
    "UPDATE credentials SET sign_count = $1 WHERE id = $2";

constexpr std::string_view kSelectPasskeysByUserID =
    "SELECT c.id, c.user_id, c.public_key, c.attestation_type, c.aaguid, c.sign_count,"
    " c.clone_warning, CAST(EXTRACT(EPOCH FROM c.created_at) AS BIGINT), d.name,"
    " CAST(EXTRACT(EPOCH FROM d.last_used_at) AS BIGINT)"
    " FROM credentials c LEFT JOIN credential_details d ON d.credential_id = c.id"
    " WHERE c.user_id = $1 ORDER BY c.created_at, c.rowid";
constexpr std::string_view kRenamePasskey =
    "INSERT INTO credential_details (credential_id, name)"
    " SELECT id, $1 FROM credentials WHERE id = $2 AND user_id = $3"
    " ON CONFLICT (credential_id) DO UPDATE SET name = excluded.name";
// Row locks rather than an aggregate: a second removal waits here, then counts what is left.
constexpr std::string_view kLockPasskeys =
    "SELECT id FROM credentials WHERE user_id = $1 FOR UPDATE";
constexpr std::string_view kDeletePasskey =
    "DELETE FROM credentials WHERE id = $1 AND user_id = $2";
constexpr std::string_view kRecordPasskeyUse =
    "INSERT INTO credential_details (credential_id, last_used_at)"
    " SELECT id, date_trunc('second', CURRENT_TIMESTAMP) FROM credentials WHERE id = $1"
    " ON CONFLICT (credential_id) DO UPDATE SET last_used_at = excluded.last_used_at";
constexpr std::string_view kUpsertEnrolmentToken =
    "INSERT INTO enrolment_tokens (user_id, token_hash, expires_at) VALUES ($1, $2, $3)"
    " ON CONFLICT (user_id) DO UPDATE SET token_hash = excluded.token_hash,"
    " expires_at = excluded.expires_at, used_at = NULL";
constexpr std::string_view kSelectEnrolmentToken =
    "SELECT user_id, expires_at, used_at IS NOT NULL FROM enrolment_tokens WHERE token_hash = $1";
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
constexpr std::string_view kSpendChallenge =
    "INSERT INTO spent_challenges (challenge_hash, expires_at) VALUES ($1, $2)";

Result<std::chrono::sys_seconds> ReadTime(const Rows& rows, int row, int column) {
  auto seconds = rows.Int64(row, column);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  return std::chrono::sys_seconds(std::chrono::seconds(*seconds));
}

Result<User> ReadUser(const Rows& rows, int row) {
  User user;
  std::optional<Error> failure;
  Take(rows.Int64(row, 0), user.ID, failure);
  Take(rows.Text(row, 1), user.Email, failure);
  Take(rows.Text(row, 2), user.DisplayName, failure);
  // NULL where the column's default was bypassed, as the SQLite engine reads it.
  if (!rows.IsNull(row, 3)) Take(rows.Bool(row, 3), user.Approved, failure);
  if (!rows.IsNull(row, 4)) Take(ReadTime(rows, row, 4), user.CreatedAt, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return user;
}

Result<Credential> ReadCredential(const Rows& rows, int row) {
  Credential credential;
  std::optional<Error> failure;
  std::int64_t sign_count = 0;
  Take(rows.Bytes(row, 0), credential.ID, failure);
  Take(rows.Int64(row, 1), credential.UserID, failure);
  Take(rows.Bytes(row, 2), credential.PublicKey, failure);
  Take(rows.Text(row, 3), credential.AttestationType, failure);
  if (!rows.IsNull(row, 4)) Take(rows.Bytes(row, 4), credential.AAGUID, failure);
  if (!rows.IsNull(row, 5)) Take(rows.Int64(row, 5), sign_count, failure);
  if (!rows.IsNull(row, 6)) Take(rows.Bool(row, 6), credential.CloneWarning, failure);
  if (!rows.IsNull(row, 7)) Take(ReadTime(rows, row, 7), credential.CreatedAt, failure);
  if (failure) return std::unexpected(std::move(*failure));
  if (sign_count < 0 || sign_count > std::numeric_limits<std::uint32_t>::max()) {
    return Fail("cannot read column sign_count as a 32-bit unsigned integer");
  }
  credential.SignCount = static_cast<std::uint32_t>(sign_count);
  return credential;
}

Result<Passkey> ReadPasskey(const Rows& rows, int row) {
  auto credential = ReadCredential(rows, row);
  if (!credential) return std::unexpected(std::move(credential.error()));
  Passkey passkey{std::move(*credential), std::nullopt, std::nullopt};
  if (!rows.IsNull(row, 8)) {
    auto name = rows.Text(row, 8);
    if (!name) return std::unexpected(std::move(name.error()));
    passkey.name = std::move(*name);
  }
  if (!rows.IsNull(row, 9)) {
    auto used = ReadTime(rows, row, 9);
    if (!used) return std::unexpected(std::move(used.error()));
    passkey.last_used_at = *used;
  }
  return passkey;
}

Result<Revocation> ReadRevocation(const Rows& rows, int row) {
  Revocation revocation;
  std::optional<Error> failure;
  Take(rows.Int64(row, 0), revocation.user_id, failure);
  Take(rows.Int64(row, 1), revocation.not_before, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return revocation;
}

Result<GroupMembership> ReadGroupMembership(const Rows& rows, int row) {
  GroupMembership membership;
  std::optional<Error> failure;
  Take(rows.Int64(row, 0), membership.user_id, failure);
  Take(rows.Text(row, 1), membership.group, failure);
  if (failure) return std::unexpected(std::move(*failure));
  return membership;
}

Result<std::string> ReadGroupName(const Rows& rows, int row) { return rows.Text(row, 0); }

Status Run(Connection& connection, std::string_view sql, std::initializer_list<Param> params) {
  if (auto done = connection.Exec(sql, params); !done) return std::unexpected(done.error());
  return {};
}

// Within a write: expired spends dropped, this one recorded (kConflict if spent before).
Status SpendWithin(Connection& connection, std::span<const std::uint8_t> challenge_hash,
                   std::int64_t expires_at) {
  if (auto pruned = Run(connection, kPruneSpentChallenges, {}); !pruned) return pruned;
  return Run(connection, kSpendChallenge, {Param::Bytes(challenge_hash), Param::Int(expires_at)});
}

Result<User> QueryUser(Connection& connection, std::string_view sql,
                       std::initializer_list<Param> params) {
  auto rows = connection.Exec(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->size() == 0) return Fail("user not found", ErrorKind::kNotFound);
  return ReadUser(*rows, 0);
}

// A failure of any row's conversion fails the whole listing.
template <typename Record, typename Read>
Result<std::vector<Record>> QueryAll(Connection& connection, std::string_view sql,
                                     std::initializer_list<Param> params, Read read) {
  auto rows = connection.Exec(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(rows->size()));
  for (int row = 0; row < rows->size(); ++row) {
    auto record = read(*rows, row);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

Status InsertCredential(Connection& connection, const Credential& credential) {
  return Run(connection, kInsertCredential,
             {Param::Bytes(credential.ID), Param::Int(credential.UserID),
              Param::Bytes(credential.PublicKey), Param::Text(credential.AttestationType),
              Param::Bytes(credential.AAGUID), Param::Int(std::int64_t{credential.SignCount}),
              Param::Bool(credential.CloneWarning)});
}

// Only inside a transaction. The user's row lock makes a second add wait here until the first
// has committed, and then count what it wrote.
Status InsertCredentialWithin(Connection& connection, const Credential& credential,
                              std::size_t max_per_user) {
  if (auto locked = Run(connection, kLockUser, {Param::Int(credential.UserID)}); !locked) {
    return locked;
  }
  auto counted = connection.Exec(kCountCredentials, {Param::Int(credential.UserID)});
  if (!counted) return std::unexpected(std::move(counted.error()));
  auto held = counted->Int64(0, 0);
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held >= static_cast<std::int64_t>(max_per_user)) {
    return std::unexpected(PasskeyLimitReached(max_per_user));
  }
  return InsertCredential(connection, credential);
}

std::int64_t CurrentSecond() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PostgresStore::PostgresStore(PostgresUrl url, PoolOptions options)
    : pool_(std::move(url), options) {}

Result<std::unique_ptr<PostgresStore>> PostgresStore::New(std::string_view url,
                                                          PoolOptions options) {
  auto parsed = PostgresUrl::Parse(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::unique_ptr<PostgresStore> store(new PostgresStore(std::move(*parsed), options));
  auto migrated = store->pool_.Write([](Connection& c) { return Migrate(c); });
  if (!migrated) return std::unexpected(std::move(migrated.error()));
  store->migration_ = *migrated;
  return store;
}

Status PostgresStore::Close() {
  pool_.Close();
  return {};
}

Result<User> PostgresStore::CreateUserWithApproval(std::string_view email,
                                                   std::string_view display_name,
                                                   bool approved) const {
  return pool_.Write([&](Connection& connection) {
    return QueryUser(connection, kInsertUser,
                     {Param::Text(email), Param::Text(display_name), Param::Bool(approved)});
  });
}

std::expected<User, EnrolmentFailure> PostgresStore::CreateUserWithCredential(
    std::string_view email, std::string_view display_name, bool approved,
    Credential credential) const {
  using Step = EnrolmentFailure::Step;
  auto lease = pool_.Acquire();
  if (!lease) return EnrolmentFailure::At(Step::kUser, std::move(lease.error()));
  Connection& connection = **lease;
  // Both rows or neither: the transaction rolls back on every early return, and a session
  // lost before COMMIT is rolled back by the server.
  auto transaction = Transaction::Begin(connection);
  if (!transaction) return EnrolmentFailure::At(Step::kUser, std::move(transaction.error()));
  auto user = QueryUser(connection, kInsertUser,
                        {Param::Text(email), Param::Text(display_name), Param::Bool(approved)});
  if (!user) return EnrolmentFailure::At(Step::kUser, std::move(user.error()));
  credential.UserID = user->ID;
  if (auto saved = InsertCredential(connection, credential); !saved) {
    return EnrolmentFailure::At(Step::kCredential, std::move(saved.error()));
  }
  if (auto committed = transaction->Commit(); !committed) {
    return EnrolmentFailure::At(Step::kCredential, std::move(committed.error()));
  }
  return std::move(*user);
}

Result<User> PostgresStore::GetUser(std::int64_t id) const {
  return pool_.Read([&](Connection& connection) {
    return QueryUser(connection, kSelectUserByID, {Param::Int(id)});
  });
}

Result<User> PostgresStore::GetUserByEmail(std::string_view email) const {
  return pool_.Read([&](Connection& connection) {
    return QueryUser(connection, kSelectUserByEmail, {Param::Text(email)});
  });
}

Result<std::vector<User>> PostgresStore::ListUsers() const {
  return pool_.Read([&](Connection& connection) {
    return QueryAll<User>(connection, kSelectUsers, {}, ReadUser);
  });
}

Status PostgresStore::ApproveUser(std::int64_t id) const {
  return pool_.Write(
      [&](Connection& connection) { return Run(connection, kApproveUser, {Param::Int(id)}); });
}

Status PostgresStore::DeleteUser(std::int64_t id,
                                 std::optional<std::int64_t> sessions_not_before) const {
  const std::int64_t not_before = sessions_not_before.value_or(CurrentSecond());
  return pool_.Write([&](Connection& connection) -> Status {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto revoked = Run(connection, kRevokeSessions, {Param::Int(not_before), Param::Int(id)});
        !revoked) {
      return revoked;
    }
    auto deleted = connection.Exec(kDeleteUser, {Param::Int(id)});
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    // No user, no revocation written and no groups gone: nothing for a refresher to re-read.
    if (deleted->Affected() > 0) {
      if (auto bumped = Run(connection, kBumpDataVersion, {}); !bumped) return bumped;
    }
    return transaction->Commit();
  });
}

Result<bool> PostgresStore::RevokeSessions(std::int64_t user_id, std::int64_t not_before) const {
  return pool_.Write([&](Connection& connection) -> Result<bool> {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto rows = connection.Exec(kRevokeSessions, {Param::Int(not_before), Param::Int(user_id)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->Affected() == 0) return false;
    if (auto bumped = Run(connection, kBumpDataVersion, {}); !bumped) {
      return std::unexpected(std::move(bumped.error()));
    }
    if (auto committed = transaction->Commit(); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
    return true;
  });
}

Result<std::vector<Revocation>> PostgresStore::ListRevocations() const {
  return pool_.Read([&](Connection& connection) {
    return QueryAll<Revocation>(connection, kSelectRevocations, {}, ReadRevocation);
  });
}

Status PostgresStore::PruneRevocations(std::int64_t older_than_seconds) const {
  return pool_.Write([&](Connection& connection) -> Status {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto rows = connection.Exec(kPruneRevocations, {Param::Int(older_than_seconds)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->Affected() > 0) {
      if (auto bumped = Run(connection, kBumpDataVersion, {}); !bumped) return bumped;
    }
    return transaction->Commit();
  });
}

Result<std::int64_t> PostgresStore::DataVersion() const {
  return pool_.Read([&](Connection& connection) -> Result<std::int64_t> {
    auto rows = connection.Exec(kSelectDataVersion);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->size() != 1)
      return Fail("data_version holds " + std::to_string(rows->size()) + " rows");
    return rows->Int64(0, 0);
  });
}

Result<std::vector<std::string>> PostgresStore::GetUserGroups(std::int64_t user_id) const {
  return pool_.Read([&](Connection& connection) {
    return QueryAll<std::string>(connection, kSelectUserGroups, {Param::Int(user_id)},
                                 ReadGroupName);
  });
}

Result<bool> PostgresStore::SetUserGroups(std::int64_t user_id,
                                          const std::vector<std::string>& groups) const {
  return pool_.Write([&](Connection& connection) -> Result<bool> {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto user = connection.Exec(kLockUser, {Param::Int(user_id)});
    if (!user) return std::unexpected(std::move(user.error()));
    if (user->size() == 0) return false;
    if (auto cleared = Run(connection, kDeleteUserGroups, {Param::Int(user_id)}); !cleared) {
      return std::unexpected(std::move(cleared.error()));
    }
    for (const std::string& group : groups) {
      if (auto added = Run(connection, kInsertUserGroup, {Param::Int(user_id), Param::Text(group)});
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    if (auto bumped = Run(connection, kBumpDataVersion, {}); !bumped) {
      return std::unexpected(std::move(bumped.error()));
    }
    if (auto committed = transaction->Commit(); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
    return true;
  });
}

Result<std::vector<GroupMembership>> PostgresStore::ListGroupMemberships() const {
  return pool_.Read([&](Connection& connection) {
    return QueryAll<GroupMembership>(connection, kSelectGroupMemberships, {}, ReadGroupMembership);
  });
}

Status PostgresStore::SaveCredential(const Credential& credential, std::size_t max_per_user) const {
  return pool_.Write([&](Connection& connection) -> Status {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto saved = InsertCredentialWithin(connection, credential, max_per_user); !saved) {
      return saved;
    }
    return transaction->Commit();
  });
}

Result<std::vector<Credential>> PostgresStore::GetCredentialsByUserID(std::int64_t user_id) const {
  return pool_.Read([&](Connection& connection) {
    return QueryAll<Credential>(connection, kSelectCredentialsByUserID, {Param::Int(user_id)},
                                ReadCredential);
  });
}

Status PostgresStore::UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                                std::uint32_t sign_count) const {
  return pool_.Write([&](Connection& connection) {
    return Run(connection, kUpdateSignCount,
               {Param::Int(std::int64_t{sign_count}), Param::Bytes(credential_id)});
  });
}

Result<std::vector<Passkey>> PostgresStore::GetPasskeysByUserID(std::int64_t user_id) const {
  return pool_.Read([&](Connection& connection) {
    return QueryAll<Passkey>(connection, kSelectPasskeysByUserID, {Param::Int(user_id)},
                             ReadPasskey);
  });
}

Status PostgresStore::RenamePasskey(std::int64_t user_id,
                                    const std::vector<std::uint8_t>& credential_id,
                                    std::string_view name) const {
  return pool_.Write([&](Connection& connection) -> Status {
    auto rows = connection.Exec(
        kRenamePasskey, {Param::Text(name), Param::Bytes(credential_id), Param::Int(user_id)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->Affected() == 0) return Fail("passkey not found", ErrorKind::kNotFound);
    return {};
  });
}

Status PostgresStore::DeletePasskey(std::int64_t user_id,
                                    const std::vector<std::uint8_t>& credential_id,
                                    bool keep_last) const {
  return pool_.Write([&](Connection& connection) -> Status {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto held = connection.Exec(kLockPasskeys, {Param::Int(user_id)});
    if (!held) return std::unexpected(std::move(held.error()));
    bool found = false;
    for (int row = 0; row < held->size() && !found; ++row) {
      auto id = held->Bytes(row, 0);
      if (!id) return std::unexpected(std::move(id.error()));
      found = *id == credential_id;
    }
    if (!found) return Fail("passkey not found", ErrorKind::kNotFound);
    if (keep_last && held->size() == 1) {
      return Fail("the user's only passkey", ErrorKind::kConflict);
    }
    if (auto deleted =
            Run(connection, kDeletePasskey, {Param::Bytes(credential_id), Param::Int(user_id)});
        !deleted) {
      return deleted;
    }
    return transaction->Commit();
  });
}

Status PostgresStore::RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) const {
  return pool_.Write([&](Connection& connection) {
    return Run(connection, kRecordPasskeyUse, {Param::Bytes(credential_id)});
  });
}

Status PostgresStore::SetEnrolmentToken(std::int64_t user_id,
                                        std::span<const std::uint8_t> token_hash,
                                        std::int64_t expires_at) const {
  return pool_.Write([&](Connection& connection) {
    return Run(connection, kUpsertEnrolmentToken,
               {Param::Int(user_id), Param::Bytes(token_hash), Param::Int(expires_at)});
  });
}

Result<EnrolmentToken> PostgresStore::GetEnrolmentToken(
    std::span<const std::uint8_t> token_hash) const {
  return pool_.Read([&](Connection& connection) -> Result<EnrolmentToken> {
    auto rows = connection.Exec(kSelectEnrolmentToken, {Param::Bytes(token_hash)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->size() == 0) return Fail("enrolment token not found", ErrorKind::kNotFound);
    EnrolmentToken token;
    std::optional<Error> failure;
    Take(rows->Int64(0, 0), token.UserID, failure);
    Take(rows->Int64(0, 1), token.ExpiresAt, failure);
    Take(rows->Bool(0, 2), token.Used, failure);
    if (failure) return std::unexpected(std::move(*failure));
    return token;
  });
}

Status PostgresStore::SaveEnrolledCredential(std::span<const std::uint8_t> token_hash,
                                             std::int64_t now, const Credential& credential,
                                             std::size_t max_per_user) const {
  return pool_.Write([&](Connection& connection) -> Status {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto used =
        connection.Exec(kUseEnrolmentToken, {Param::Int(now), Param::Bytes(token_hash),
                                             Param::Int(credential.UserID), Param::Int(now)});
    if (!used) return std::unexpected(std::move(used.error()));
    if (used->size() == 0) {
      return Fail("enrolment token no longer valid", ErrorKind::kNotFound);
    }
    if (auto saved = InsertCredentialWithin(connection, credential, max_per_user); !saved) {
      return saved;
    }
    return transaction->Commit();
  });
}

Status PostgresStore::SpendChallenge(std::span<const std::uint8_t> challenge_hash,
                                     std::int64_t expires_at) const {
  return pool_.Write(
      [&](Connection& connection) { return SpendWithin(connection, challenge_hash, expires_at); });
}

Status PostgresStore::RecordSignIn(std::span<const std::uint8_t> challenge_hash,
                                   std::int64_t expires_at,
                                   const std::vector<std::uint8_t>& credential_id,
                                   std::uint32_t sign_count) const {
  return pool_.Write([&](Connection& connection) -> Status {
    auto transaction = Transaction::Begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto spent = SpendWithin(connection, challenge_hash, expires_at); !spent) return spent;
    if (auto counted = Run(connection, kUpdateSignCount,
                           {Param::Int(std::int64_t{sign_count}), Param::Bytes(credential_id)});
        !counted) {
      return counted;
    }
    if (auto used = Run(connection, kRecordPasskeyUse, {Param::Bytes(credential_id)}); !used) {
      return used;
    }
    return transaction->Commit();
  });
}

}  // namespace corvane::database::postgres
