// What every engine behind the store offers: the operations DB forwards to, with DB's
// signatures, answers and error kinds (see db.h for what each one means). Where DB applies
// a bound, the engine is handed it and keeps it within the write's transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "database/credential.h"
#include "database/enrolment_token.h"
#include "database/group_membership.h"
#include "database/passkey.h"
#include "database/revocation.h"
#include "database/user.h"

namespace corvane::database {

// An existing schema moved forward at start: its version before and after.
struct SchemaMigration {
  int from;
  int to;
  bool operator==(const SchemaMigration&) const = default;
};

// Which write of CreateUserWithCredential failed, and how.
struct EnrolmentFailure {
  enum class Step { kUser, kCredential };
  Step step;
  Error error;

  static std::unexpected<EnrolmentFailure> At(Step step, Error error) {
    return std::unexpected(EnrolmentFailure{step, std::move(error)});
  }
};

// What either engine answers when a user already holds `max_per_user` passkeys.
inline Error PasskeyLimitReached(std::size_t max_per_user) {
  return MakeError(
      "the user holds the most passkeys allowed (" + std::to_string(max_per_user) + ")",
      ErrorKind::kLimit);
}

class Engine {
 public:
  virtual ~Engine() = default;

  // Nothing when the schema was new or already current.
  virtual std::optional<SchemaMigration> Migrated() const = 0;
  virtual Status Close() = 0;

  virtual Result<User> CreateUserWithApproval(std::string_view email, std::string_view display_name,
                                              bool approved) const = 0;
  virtual std::expected<User, EnrolmentFailure> CreateUserWithCredential(
      std::string_view email, std::string_view display_name, bool approved,
      Credential credential) const = 0;
  virtual Result<User> GetUser(std::int64_t id) const = 0;
  virtual Result<User> GetUserByEmail(std::string_view email) const = 0;
  virtual Result<std::vector<User>> ListUsers() const = 0;
  virtual Status ApproveUser(std::int64_t id) const = 0;
  virtual Status DeleteUser(std::int64_t id,
                            std::optional<std::int64_t> sessions_not_before) const = 0;

  virtual Result<bool> RevokeSessions(std::int64_t user_id, std::int64_t not_before) const = 0;
  virtual Result<std::vector<Revocation>> ListRevocations() const = 0;
  virtual Status PruneRevocations(std::int64_t older_than_seconds) const = 0;
  virtual Result<std::int64_t> DataVersion() const = 0;

  virtual Result<std::vector<std::string>> GetUserGroups(std::int64_t user_id) const = 0;
  virtual Result<bool> SetUserGroups(std::int64_t user_id,
                                     const std::vector<std::string>& groups) const = 0;
  virtual Result<std::vector<GroupMembership>> ListGroupMemberships() const = 0;

  // kLimit when the credential's user holds `max_per_user` already.
  virtual Status SaveCredential(const Credential& credential, std::size_t max_per_user) const = 0;
  virtual Result<std::vector<Credential>> GetCredentialsByUserID(std::int64_t user_id) const = 0;
  virtual Status UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                           std::uint32_t sign_count) const = 0;

  virtual Result<std::vector<Passkey>> GetPasskeysByUserID(std::int64_t user_id) const = 0;
  virtual Status RenamePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                               std::string_view name) const = 0;
  virtual Status DeletePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                               bool keep_last) const = 0;
  virtual Status RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) const = 0;

  virtual Status SetEnrolmentToken(std::int64_t user_id, std::span<const std::uint8_t> token_hash,
                                   std::int64_t expires_at) const = 0;
  virtual Result<EnrolmentToken> GetEnrolmentToken(
      std::span<const std::uint8_t> token_hash) const = 0;
  virtual Status SaveEnrolledCredential(std::span<const std::uint8_t> token_hash, std::int64_t now,
                                        const Credential& credential,
                                        std::size_t max_per_user) const = 0;

  virtual Status SpendChallenge(std::span<const std::uint8_t> challenge_hash,
                                std::int64_t expires_at) const = 0;

  virtual Status RecordSignIn(std::span<const std::uint8_t> challenge_hash, std::int64_t expires_at,
                              const std::vector<std::uint8_t>& credential_id,
                              std::uint32_t sign_count) const = 0;
};

}  // namespace corvane::database
