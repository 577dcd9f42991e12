// The user and credential store: one handle on the database, shared by every request for the
// life of the process, over whichever engine the configuration chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/credential.h"
#include "database/engine.h"
#include "database/enrolment_token.h"
#include "database/group_membership.h"
#include "database/passkey.h"
#include "database/revocation.h"
#include "database/user.h"

namespace corvane::metrics {
class Registry;
}

namespace corvane::database {

// The most passkeys one account may hold: more than the devices a person keeps, and few enough
// that a sign-in's options, which list every one, stay small.
inline constexpr std::size_t kMaxPasskeysPerUser = 32;

// Every operation is one statement in autocommit mode (CreateUserWithApproval is two, and
// CreateUserWithCredential one transaction), returns the engine's failures and conversion
// failures unchanged, and may be called from any number of threads at once. Each is timed
// into the metrics under the same name whichever engine answers it.
//
// Every failure carries one of the store's kinds, which callers branch on and which any
// engine behind this interface keeps: kConflict when a write would duplicate a unique key
// (an address, a credential id), kLimit when it would give a user more than
// kMaxPasskeysPerUser passkeys, kNotFound when a single-row read finds no row, kBusy when
// another connection holds the file past the wait, kInternal for everything else. The text
// is for the log.
class DB {
 public:
  // The SQLite file at `path`: makes the pool and brings the file's schema to the current
  // version (see sqlite/schema_migration.h): a new file gets it in one transaction, which a
  // failure rolls back. A file of a newer version than this build knows fails with kind
  // kUnsupported. Every operation is timed into `metrics`, which must outlive the DB (null:
  // not timed).
  static Result<std::unique_ptr<DB>> New(std::string_view path,
                                         metrics::Registry* metrics = nullptr);
  // The PostgreSQL database at `url` (postgres:// or postgresql://), its schema created or
  // migrated under a lock that replicas starting together take in turn. An unreachable
  // server fails here, so a misconfigured replica never starts serving.
  static Result<std::unique_ptr<DB>> NewPostgres(std::string_view url,
                                                 metrics::Registry* metrics = nullptr);
  // Any engine; for tests.
  static std::unique_ptr<DB> Over(std::unique_ptr<Engine> engine,
                                  metrics::Registry* metrics = nullptr);

  // What opening did to an existing schema; nothing when it was new or already current.
  std::optional<SchemaMigration> Migrated() const { return engine_->Migrated(); }

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  Status Close();

  // The new user as stored, read back by its row id.
  Result<User> CreateUserWithApproval(std::string_view email, std::string_view display_name,
                                      bool approved) const;
  using EnrolmentFailure = database::EnrolmentFailure;
  // A new user and its first credential (whose UserID is set to the new user's id), both or
  // neither: a crash or a failure between the two rows leaves no user without a passkey.
  std::expected<User, EnrolmentFailure> CreateUserWithCredential(std::string_view email,
                                                                 std::string_view display_name,
                                                                 bool approved,
                                                                 Credential credential) const;
  // No row is an error of kind kNotFound.
  Result<User> GetUser(std::int64_t id) const;
  Result<User> GetUserByEmail(std::string_view email) const;
  // Newest first; users created within one second come in no defined order.
  Result<std::vector<User>> ListUsers() const;
  // Both succeed when no row matches.
  Status ApproveUser(std::int64_t id) const;
  // Removes the user and, in the same transaction, revokes their sessions up to
  // `sessions_not_before` (Unix seconds; the current second when not given), so no cookie of
  // theirs outlives the account.
  Status DeleteUser(std::int64_t id,
                    std::optional<std::int64_t> sessions_not_before = std::nullopt) const;

  // Voids every sign-in cookie of the user signed at or before `not_before` (Unix seconds).
  // A revocation only moves a user's time forward. False, and nothing written, when no such
  // user exists.
  Result<bool> RevokeSessions(std::int64_t user_id, std::int64_t not_before) const;
  // Every revocation, by user id.
  Result<std::vector<Revocation>> ListRevocations() const;
  // Drops the revocations of users that no longer exist whose time is more than
  // `older_than_seconds` before the store's own clock (SQL's current time), whichever process
  // asks: once every cookie signed before it has run out, the row voids nothing, and a
  // process whose clock runs ahead must not decide that early. A negative age drops nothing
  // and fails with kMalformed.
  Status PruneRevocations(std::int64_t older_than_seconds) const;
  // A number that differs from the previous call's whenever a change to the revocations or
  // the group memberships may have been committed since, through this process or any other
  // sharing the database: the cue to re-read what is kept in memory. On SQLite it moves on
  // any other connection's commit; on PostgreSQL on the writes that change those tables.
  Result<std::int64_t> DataVersion() const;

  // The user's groups by name; none is an empty list, also for a user that does not exist.
  Result<std::vector<std::string>> GetUserGroups(std::int64_t user_id) const;
  // Replaces the user's groups with `groups` (duplicates kept once) in one transaction.
  // False, and nothing written, when no such user exists.
  Result<bool> SetUserGroups(std::int64_t user_id, const std::vector<std::string>& groups) const;
  // Every membership, by user id, then group name.
  Result<std::vector<GroupMembership>> ListGroupMemberships() const;

  // Stores every member but CreatedAt, unless the credential's user holds kMaxPasskeysPerUser
  // already (kLimit). The count and the insert are one transaction, so two adds at once
  // cannot pass the bound together.
  Status SaveCredential(const Credential& credential) const;
  Result<std::vector<Credential>> GetCredentialsByUserID(std::int64_t user_id) const;
  // Succeeds when no row matches.
  Status UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                   std::uint32_t sign_count) const;

  // A user's credentials with their details, oldest first.
  Result<std::vector<Passkey>> GetPasskeysByUserID(std::int64_t user_id) const;
  // kNotFound unless `user_id` holds the credential.
  Status RenamePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                       std::string_view name) const;
  // kNotFound unless `user_id` holds the credential; with `keep_last`, kConflict when it is
  // the user's only one. The count and the delete are one transaction, so two removals at
  // once cannot leave the user with none.
  Status DeletePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                       bool keep_last) const;
  // Sets last_used_at to now; succeeds when no credential matches.
  Status RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) const;

  // Sign-in links: one per user at most, so a new one replaces the last (used or not).
  // `token_hash` is the SHA-256 of the token; the token itself is never stored.
  Status SetEnrolmentToken(std::int64_t user_id, std::span<const std::uint8_t> token_hash,
                           std::int64_t expires_at) const;
  // No row (a wrong or replaced token) is an error of kind kNotFound.
  Result<EnrolmentToken> GetEnrolmentToken(std::span<const std::uint8_t> token_hash) const;
  // Marks the token used and stores the credential, both or neither. The token must still
  // be unused, unexpired at `now` (Unix seconds) and the credential's user's; otherwise
  // nothing is written and the error is of kind kNotFound. A user at kMaxPasskeysPerUser
  // gets kLimit, and the token stays unused.
  Status SaveEnrolledCredential(std::span<const std::uint8_t> token_hash, std::int64_t now,
                                const Credential& credential) const;

  // A ceremony's challenge is good for one finish, on whichever process takes it: records
  // `challenge_hash` (the SHA-256 of the challenge; the challenge itself is never stored) as
  // spent until `expires_at` (Unix seconds, the ceremony's own expiry), and fails with kind
  // kConflict, writing nothing, when it was spent before. Of two calls at once with the same
  // hash exactly one succeeds. Rows whose expiry has passed by the store's clock go on the way.
  Status SpendChallenge(std::span<const std::uint8_t> challenge_hash,
                        std::int64_t expires_at) const;

  // What a sign-in writes, in one transaction, so that a sign-in costs one commit: the
  // challenge spent (kConflict, writing nothing, when it was spent before), the passkey's
  // sign count and its last use. A passkey removed meanwhile is no error.
  Status RecordSignIn(std::span<const std::uint8_t> challenge_hash, std::int64_t expires_at,
                      const std::vector<std::uint8_t>& credential_id,
                      std::uint32_t sign_count) const;

 private:
  DB(std::unique_ptr<Engine> engine, metrics::Registry* metrics);

  const std::unique_ptr<Engine> engine_;
  metrics::Registry* const metrics_;
};

}  // namespace corvane::database
