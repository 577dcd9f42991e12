// Each operation timed under its own name, then answered by the engine.
#include "database/db.h"

#include <utility>

#include "database/postgres/store.h"
#include "database/sqlite/store.h"
#include "metrics/registry.h"

namespace corvane::database {

DB::DB(std::unique_ptr<Engine> engine, metrics::Registry* metrics)
    : engine_(std::move(engine)), metrics_(metrics) {}

std::unique_ptr<DB> DB::Over(std::unique_ptr<Engine> engine, metrics::Registry* metrics) {
  return std::unique_ptr<DB>(new DB(std::move(engine), metrics));
}

Result<std::unique_ptr<DB>> DB::New(std::string_view path, metrics::Registry* metrics) {
  auto engine = sqlite::SqliteStore::New(path);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return Over(std::move(*engine), metrics);
}

Result<std::unique_ptr<DB>> DB::NewPostgres(std::string_view url, metrics::Registry* metrics) {
  auto engine = postgres::PostgresStore::New(url);
  if (!engine) return std::unexpected(std::move(engine.error()));
  return Over(std::move(*engine), metrics);
}

Status DB::Close() { return engine_->Close(); }

Result<User> DB::CreateUserWithApproval(std::string_view email, std::string_view display_name,
                                        bool approved) const {
  const auto timing = metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kCreateUser);
  return engine_->CreateUserWithApproval(email, display_name, approved);
}

std::expected<User, DB::EnrolmentFailure> DB::CreateUserWithCredential(
    std::string_view email, std::string_view display_name, bool approved,
    Credential credential) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kCreateUserWithCredential);
  return engine_->CreateUserWithCredential(email, display_name, approved, std::move(credential));
}

Result<User> DB::GetUser(std::int64_t id) const {
  const auto timing = metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kGetUser);
  return engine_->GetUser(id);
}

Result<User> DB::GetUserByEmail(std::string_view email) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kGetUserByEmail);
  return engine_->GetUserByEmail(email);
}

Result<std::vector<User>> DB::ListUsers() const {
  const auto timing = metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kListUsers);
  return engine_->ListUsers();
}

Status DB::ApproveUser(std::int64_t id) const {
  const auto timing = metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kApproveUser);
  return engine_->ApproveUser(id);
}

Status DB::DeleteUser(std::int64_t id, std::optional<std::int64_t> sessions_not_before) const {
  const auto timing = metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kDeleteUser);
  return engine_->DeleteUser(id, sessions_not_before);
}

Result<bool> DB::RevokeSessions(std::int64_t user_id, std::int64_t not_before) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kRevokeSessions);
  return engine_->RevokeSessions(user_id, not_before);
}

Result<std::vector<Revocation>> DB::ListRevocations() const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kListRevocations);
  return engine_->ListRevocations();
}

Status DB::PruneRevocations(std::int64_t older_than_seconds) const {
  if (older_than_seconds < 0) {
    return Fail("a revocation prune needs an age of zero or more", ErrorKind::kMalformed);
  }
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kPruneRevocations);
  return engine_->PruneRevocations(older_than_seconds);
}

Result<std::int64_t> DB::DataVersion() const {
  const auto timing = metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kDataVersion);
  return engine_->DataVersion();
}

Result<std::vector<std::string>> DB::GetUserGroups(std::int64_t user_id) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kGetUserGroups);
  return engine_->GetUserGroups(user_id);
}

Result<bool> DB::SetUserGroups(std::int64_t user_id, const std::vector<std::string>& groups) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kSetUserGroups);
  return engine_->SetUserGroups(user_id, groups);
}

Result<std::vector<GroupMembership>> DB::ListGroupMemberships() const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kListGroupMemberships);
  return engine_->ListGroupMemberships();
}

Status DB::SaveCredential(const Credential& credential) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kSaveCredential);
  return engine_->SaveCredential(credential, kMaxPasskeysPerUser);
}

Result<std::vector<Credential>> DB::GetCredentialsByUserID(std::int64_t user_id) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kGetCredentialsByUserID);
  return engine_->GetCredentialsByUserID(user_id);
}

Status DB::UpdateCredentialSignCount(const std::vector<std::uint8_t>& credential_id,
                                     std::uint32_t sign_count) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kUpdateCredentialSignCount);
  return engine_->UpdateCredentialSignCount(credential_id, sign_count);
}

Result<std::vector<Passkey>> DB::GetPasskeysByUserID(std::int64_t user_id) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kGetPasskeysByUserID);
  return engine_->GetPasskeysByUserID(user_id);
}

Status DB::RenamePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                         std::string_view name) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kRenamePasskey);
  return engine_->RenamePasskey(user_id, credential_id, name);
}

Status DB::DeletePasskey(std::int64_t user_id, const std::vector<std::uint8_t>& credential_id,
                         bool keep_last) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kDeletePasskey);
  return engine_->DeletePasskey(user_id, credential_id, keep_last);
}

Status DB::RecordPasskeyUse(const std::vector<std::uint8_t>& credential_id) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kRecordPasskeyUse);
  return engine_->RecordPasskeyUse(credential_id);
}

Status DB::SetEnrolmentToken(std::int64_t user_id, std::span<const std::uint8_t> token_hash,
                             std::int64_t expires_at) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kSetEnrolmentToken);
  return engine_->SetEnrolmentToken(user_id, token_hash, expires_at);
}

Result<EnrolmentToken> DB::GetEnrolmentToken(std::span<const std::uint8_t> token_hash) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kGetEnrolmentToken);
  return engine_->GetEnrolmentToken(token_hash);
}

Status DB::SaveEnrolledCredential(std::span<const std::uint8_t> token_hash, std::int64_t now,
                                  const Credential& credential) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kSaveEnrolledCredential);
  return engine_->SaveEnrolledCredential(token_hash, now, credential, kMaxPasskeysPerUser);
}

Status DB::SpendChallenge(std::span<const std::uint8_t> challenge_hash,
                          std::int64_t expires_at) const {
  const auto timing =
      metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kSpendChallenge);
  return engine_->SpendChallenge(challenge_hash, expires_at);
}

Status DB::RecordSignIn(std::span<const std::uint8_t> challenge_hash, std::int64_t expires_at,
                        const std::vector<std::uint8_t>& credential_id,
                        std::uint32_t sign_count) const {
  const auto timing = metrics::TimeStoreOperation(metrics_, metrics::StoreOperation::kRecordSignIn);
  return engine_->RecordSignIn(challenge_hash, expires_at, credential_id, sign_count);
}

}  // namespace corvane::database
