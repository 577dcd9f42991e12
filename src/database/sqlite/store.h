// The store on one SQLite file: a pool of connections to the file, and the schema brought to
// the current version when the store opens. Several processes on one host may share the file.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "database/engine.h"
#include "database/sqlite/connection.h"
#include "database/sqlite/pool.h"

namespace corvane::database::sqlite {

class SqliteStore final : public Engine {
 public:
  // Makes the pool and brings the file's schema to the current version (see
  // schema_migration.h): a new file gets it in one transaction, which a failure rolls back.
  // A file of a newer version than this build knows fails with kind kUnsupported.
  static Result<std::unique_ptr<SqliteStore>> New(std::string_view path);

  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  std::optional<SchemaMigration> Migrated() const override { return migration_; }
  Status Close() override;

  Result<User> CreateUserWithApproval(std::string_view email, std::string_view display_name,
                                      bool approved) const override;
  std::expected<User, EnrolmentFailure> CreateUserWithCredential(
      std::string_view email, std::string_view display_name, bool approved,
      Credential credential) const override;
  Result<User> GetUser(std::int64_t id) const override;
  Result<User> GetUserByEmail(std::string_view email) const override;
  Result<std::vector<User>> ListUsers() const override;
  Status ApproveUser(std::int64_t id) const override;
  Status DeleteUser(std::int64_t id,
                    std::optional<std::int64_t> sessions_not_before) const override;

  Result<bool> RevokeSessions(std::int64_t user_id, std::int64_t not_before) const override;
  Result<std::vector<Revocation>> ListRevocations() const override;
  Status PruneRevocations(std::int64_t older_than_seconds) const override;
  Result<std::int64_t> DataVersion() const override;

  Result<std::vector<std::string>> GetUserGroups(std::int64_t user_id) const override;
  Result<bool> SetUserGroups(std::int64_t user_id,
                             const std::vector<std::string>& groups) const override;
  Result<std::vector<GroupMembership>> ListGroupMemberships() const override;

  Status SaveCredential(const Credential& credential, std::size_t max_per_user) const override;
  Result<std::vector<Credential>> GetCredentialsByUserID(std::int64_t user_id) const override;
  Status UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                   std::uint32_t sign_count) const override;

  Result<std::vector<Passkey>> GetPasskeysByUserID(std::int64_t user_id) const override;
  Status RenamePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                       std::string_view name) const override;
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
  explicit SqliteStore(std::string path);

  Status migrate();

  // The pool is the one part that changes under the const operations; it locks itself.
  mutable Pool conn_;
  // DataVersion's own connection: the version SQLite reports only counts other connections'
  // commits, so it must never be one that writes.
  const std::string path_;
  mutable std::mutex watch_mutex_;
  mutable std::unique_ptr<Connection> watch_;
  std::optional<SchemaMigration> migration_;
};

}  // namespace corvane::database::sqlite
