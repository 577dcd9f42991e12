// Each rule decides between small queries inside the unit of work that makes it hold when many
// processes run it at once: the transaction serialises, and the engine's queries take the locks.
#include "database/rules.h"

#include <chrono>
#include <string>
#include <utility>

#include "database/db.h"

namespace corvane::database::rules {
namespace {

Error PasskeyLimitReached(std::size_t max_per_user) {
  return MakeError(
      "the user holds the most passkeys allowed (" + std::to_string(max_per_user) + ")",
      ErrorKind::kLimit);
}

template <typename T>
Result<T> Found(Result<std::optional<T>> row, std::string_view missing) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return Fail(std::string(missing), ErrorKind::kNotFound);
  return std::move(**row);
}

std::int64_t CurrentSecond() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only inside a transaction, whose locks keep every other add out between count and insert.
Status AddCredential(Queries& queries, const Credential& credential) {
  auto held = queries.CountCredentials(credential.UserID);
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held >= static_cast<std::int64_t>(kMaxPasskeysPerUser)) {
    return std::unexpected(PasskeyLimitReached(kMaxPasskeysPerUser));
  }
  return queries.InsertCredential(credential);
}

Status Spend(Queries& queries, std::span<const std::uint8_t> challenge_hash,
             std::int64_t expires_at) {
  if (auto pruned = queries.PruneSpentChallenges(); !pruned) return pruned;
  return queries.RecordSpentChallenge(challenge_hash, expires_at);
}

}  // namespace

EnrolmentResult CreateUserWithCredential(const Engine& engine, std::string_view email,
                                         std::string_view display_name, bool approved,
                                         Credential credential) {
  using Step = EnrolmentFailure::Step;
  // The step a failure belongs to: a failed BEGIN is the user's, a failed COMMIT the
  // credential's.
  Step step = Step::kUser;
  auto user = Run(engine, Unit::kTransaction, [&](Queries& queries) -> Result<User> {
    auto created = queries.CreateUserWithApproval(email, display_name, approved);
    if (!created) return created;
    credential.UserID = created->ID;
    step = Step::kCredential;
    if (auto saved = queries.InsertCredential(credential); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return created;
  });
  if (!user) return EnrolmentFailure::At(step, std::move(user.error()));
  return std::move(*user);
}

Result<User> GetUser(const Engine& engine, std::int64_t id) {
  return Found(Run(engine, Unit::kRead, [&](Queries& queries) { return queries.FindUser(id); }),
               "user not found");
}

Result<User> GetUserByEmail(const Engine& engine, std::string_view email) {
  return Found(
      Run(engine, Unit::kRead, [&](Queries& queries) { return queries.FindUserByEmail(email); }),
      "user not found");
}

Status DeleteUser(const Engine& engine, std::int64_t id,
                  std::optional<std::int64_t> sessions_not_before) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    if (auto revoked = queries.Revoke(id, sessions_not_before.value_or(CurrentSecond()));
        !revoked) {
      return std::unexpected(std::move(revoked.error()));
    }
    auto removed = queries.RemoveUser(id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    // No user, no revocation written and no groups gone: nothing for a refresher to re-read.
    if (*removed) return queries.BumpDataVersion();
    return {};
  });
}

Result<bool> RevokeSessions(const Engine& engine, std::int64_t user_id, std::int64_t not_before) {
  return Run(engine, Unit::kPublish, [&](Queries& queries) -> Result<bool> {
    auto revoked = queries.Revoke(user_id, not_before);
    if (!revoked || !*revoked) return revoked;
    if (auto bumped = queries.BumpDataVersion(); !bumped) {
      return std::unexpected(std::move(bumped.error()));
    }
    return true;
  });
}

Status PruneRevocations(const Engine& engine, std::int64_t older_than_seconds) {
  if (older_than_seconds < 0) {
    return Fail("a revocation prune needs an age of zero or more", ErrorKind::kMalformed);
  }
  return Run(engine, Unit::kPublish, [&](Queries& queries) -> Status {
    auto dropped = queries.DropRevocations(older_than_seconds);
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    if (*dropped) return queries.BumpDataVersion();
    return {};
  });
}

Result<bool> SetUserGroups(const Engine& engine, std::int64_t user_id,
                           const std::vector<std::string>& groups) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Result<bool> {
    // Inside the transaction, so a user deleted meanwhile is never given groups. With no such
    // user nothing has been written, so the commit that follows writes nothing either.
    auto exists = queries.LockUser(user_id);
    if (!exists || !*exists) return exists;
    if (auto cleared = queries.ClearUserGroups(user_id); !cleared) {
      return std::unexpected(std::move(cleared.error()));
    }
    for (const std::string& group : groups) {
      if (auto added = queries.AddUserGroup(user_id, group); !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    if (auto bumped = queries.BumpDataVersion(); !bumped) {
      return std::unexpected(std::move(bumped.error()));
    }
    return true;
  });
}

Status SaveCredential(const Engine& engine, const Credential& credential) {
  return Run(engine, Unit::kTransaction,
             [&](Queries& queries) { return AddCredential(queries, credential); });
}

Status RenamePasskey(const Engine& engine, std::int64_t user_id,
                     const std::vector<std::uint8_t>& credential_id, std::string_view name) {
  auto named = Run(engine, Unit::kWrite, [&](Queries& queries) {
    return queries.NamePasskey(user_id, credential_id, name);
  });
  if (!named) return std::unexpected(std::move(named.error()));
  if (!*named) return Fail("passkey not found", ErrorKind::kNotFound);
  return {};
}

Status DeletePasskey(const Engine& engine, std::int64_t user_id,
                     const std::vector<std::uint8_t>& credential_id, bool keep_last) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    auto held = queries.HoldPasskeys(user_id, credential_id);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!held->holds) return Fail("passkey not found", ErrorKind::kNotFound);
    if (keep_last && held->total == 1) return Fail("the user's only passkey", ErrorKind::kConflict);
    return queries.RemovePasskey(user_id, credential_id);
  });
}

Result<EnrolmentToken> GetEnrolmentToken(const Engine& engine,
                                         std::span<const std::uint8_t> token_hash) {
  return Found(Run(engine, Unit::kRead,
                   [&](Queries& queries) { return queries.FindEnrolmentToken(token_hash); }),
               "enrolment token not found");
}

Status SaveEnrolledCredential(const Engine& engine, std::span<const std::uint8_t> token_hash,
                              std::int64_t now, const Credential& credential) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    auto used = queries.UseEnrolmentToken(token_hash, credential.UserID, now);
    if (!used) return std::unexpected(std::move(used.error()));
    if (!*used) return Fail("enrolment token no longer valid", ErrorKind::kNotFound);
    // A refusal here rolls the token's use back with everything else.
    return AddCredential(queries, credential);
  });
}

Status SpendChallenge(const Engine& engine, std::span<const std::uint8_t> challenge_hash,
                      std::int64_t expires_at) {
  return Run(engine, Unit::kBatch,
             [&](Queries& queries) { return Spend(queries, challenge_hash, expires_at); });
}

Status RecordSignIn(const Engine& engine, std::span<const std::uint8_t> challenge_hash,
                    std::int64_t expires_at, const std::vector<std::uint8_t>& credential_id,
                    std::uint32_t sign_count) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    if (auto spent = Spend(queries, challenge_hash, expires_at); !spent) return spent;
    if (auto counted = queries.UpdateCredentialSignCount(credential_id, sign_count); !counted) {
      return counted;
    }
    return queries.RecordPasskeyUse(credential_id);
  });
}

}  // namespace corvane::database::rules
