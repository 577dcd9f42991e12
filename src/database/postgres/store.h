// The user and credential store on PostgreSQL: the SQLite engine's operations, with the same
// signatures and error kinds, on a pool of sessions to one database that several replicas share.
#pragma once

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
#include "database/postgres/pool.h"
#include "database/postgres/postgres_url.h"
#include "database/revocation.h"
#include "database/user.h"

namespace corvane::database::postgres {

// Every operation is one statement or one transaction, safe from any number of threads. The
// kinds are the SQLite engine's: kConflict for a duplicate address or credential id, kNotFound
// when a single-row read finds no row, kBusy for a lock or serialization failure or a pool
// whose sessions all stayed in use, kInternal otherwise, with a text saying the database is
// unreachable when it is. A read whose session was lost is tried once more on a new one; a
// write is not.
class PostgresStore final : public Engine {
 public:
  // Checks the URL, then creates or migrates the schema; the first session is opened here, so
  // an unreachable database fails the start.
  static Result<std::unique_ptr<PostgresStore>> New(std::string_view url, PoolOptions options = {});

  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  std::optional<SchemaMigration> Migrated() const override { return migration_; }
  Status Close() override;

  Result<User> CreateUserWithApproval(std::string_view email, std::string_view display_name,
                                      bool approved) const override;
  std::expected<User, EnrolmentFailure> CreateUserWithCredential(
      std::string_view email, std::string_view display_name, bool approved,
      Credential credential) const override;
  Result<User> GetUser(std::int64_t id) const override;
  Result<User> GetUserByEmail(std::string_view email) const override;
  // Newest first; users created within one second newest id first.
  Result<std::vector<User>> ListUsers() const override;
  Status ApproveUser(std::int64_t id) const override;
  Status DeleteUser(std::int64_t id,
                    std::optional<std::int64_t> sessions_not_before) const override;

  Result<bool> RevokeSessions(std::int64_t user_id, std::int64_t not_before) const override;
  Result<std::vector<Revocation>> ListRevocations() const override;
  Status PruneRevocations(std::int64_t older_than_seconds) const override;
  // Moves when a revocation, a deletion or a group change commits, through any replica.
  Result<std::int64_t> DataVersion() const override;

  Result<std::vector<std::string>> GetUserGroups(std::int64_t user_id) const override;
  Result<bool> SetUserGroups(std::int64_t user_id,
                             const std::vector<std::string>& groups) const override;
  Result<std::vector<GroupMembership>> ListGroupMemberships() const override;

  Status SaveCredential(const Credential& credential, std::size_t max_per_user) const override;
  // In the order they were saved, as SQLite's row order gives them.
  Result<std::vector<Credential>> GetCredentialsByUserID(std::int64_t user_id) const override;
  Status UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                   std::uint32_t sign_count) const override;

  // Oldest first; passkeys made within one second in the order they were saved, as on SQLite.
  Result<std::vector<Passkey>> GetPasskeysByUserID(std::int64_t user_id) const override;
  Status RenamePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                       std::string_view name) const override;
  // The user's credentials are locked for the count and the delete, so two removals at once
  // cannot leave the user with none.
  Status DeletePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                       bool keep_last) const override;
  Status RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) const override;

  Status SetEnrolmentToken(std::int64_t user_id, std::span<const std::uint8_t> token_hash,
                           std::int64_t expires_at) const override;
  Result<EnrolmentToken> GetEnrolmentToken(std::span<const std::uint8_t> token_hash) const override;
  Status SaveEnrolledCredential(std::span<const std::uint8_t> token_hash, std::int64_t now,
                                const Credential& credential,
                                std::size_t max_per_user) const override;
  Status SpendChallenge(std::span<const std::uint8_t> challenge_hash,
                        std::int64_t expires_at) const override;
  Status RecordSignIn(std::span<const std::uint8_t> challenge_hash, std::int64_t expires_at,
                      const std::vector<std::uint8_t>& credential_id,
                      std::uint32_t sign_count) const override;

 private:
  PostgresStore(PostgresUrl url, PoolOptions options);

  // The one part that changes under the const operations; it locks itself.
  mutable Pool pool_;
  std::optional<SchemaMigration> migration_;
};

}  // namespace corvane::database::postgres
