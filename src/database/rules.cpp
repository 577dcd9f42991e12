// Each rule decides between small queries inside the unit of work that makes it hold when many
// processes run it at once: the transaction serialises, and the engine's queries take the locks.
#include "database/rules.h"

#include <chrono>
#include <string>
#include <utility>

#include "database/db.h"

namespace corvane::database::rules {
namespace {

// The bound is written into the text: for a bound of 10 it ends in "(10)". kLimit keeps this
// refusal apart from the kConflict and kNotFound answers of the other rules.
Error PasskeyLimitReached(std::size_t max_per_user) {
  return MakeError(
      "the user holds the most passkeys allowed (" + std::to_string(max_per_user) + ")",
      ErrorKind::kLimit);
}

// Unpacks two layers: a failed query passes its own error on, while a query that worked but found
// no row becomes kNotFound with the caller's text. Only then is the row itself moved out.
template <typename T>
Result<T> Found(Result<std::optional<T>> row, std::string_view missing) {
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return Fail(std::string(missing), ErrorKind::kNotFound);
  return std::move(**row);
}

// The cast drops the fraction, so 12.9 seconds after the epoch gives 12.
std::int64_t CurrentSecond() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Only inside a transaction, whose locks keep every other add out between count and insert.
Status AddCredential(Queries& queries, const Credential& credential) {
  auto held = queries.CountCredentials(credential.UserID);
  if (!held) return std::unexpected(std::move(held.error()));
  // A count already above the bound is refused too. With a bound of 10, a user holding 9 gets the
  // insert and one holding 10 does not.
  if (*held >= static_cast<std::int64_t>(kMaxPasskeysPerUser)) {
    return std::unexpected(PasskeyLimitReached(kMaxPasskeysPerUser));
  }
  return queries.InsertCredential(credential);
}

// Prunes before it records, and a failed prune ends the work with nothing recorded. The status of
// the record is handed back unchanged. It opens no unit of its own, so the caller chooses whether
// the two steps stand or fall together.
Status Spend(Queries& queries, std::span<const std::uint8_t> challenge_hash,
             std::int64_t expires_at) {
  if (auto pruned = queries.PruneSpentChallenges(); !pruned) return pruned;
  return queries.RecordSpentChallenge(challenge_hash, expires_at);
}

// What a redemption or a rotation found, decided inside its transaction. A reuse is answered
// with an error only after the commit, so that the revocation it wrote is kept.
enum class Exchange { kDone, kReused, kRefused };

// Called once the unit of work is over. A unit that failed reports its own error; otherwise the
// decision turns into a kind callers can branch on, kConflict for a reuse and kNotFound for a
// refusal.
Status Answer(Result<Exchange> exchange, std::string_view reused, std::string_view refused) {
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  switch (*exchange) {
    case Exchange::kDone: return {};
    case Exchange::kReused: return Fail(std::string(reused), ErrorKind::kConflict);
    case Exchange::kRefused: return Fail(std::string(refused), ErrorKind::kNotFound);
  }
  return Fail("unknown exchange outcome");
}

// Repeated until a pass revokes nothing: on PostgreSQL a pass that waited for a rotation's row
// lock does not see the tokens that rotation inserted, and the next pass does. A pass holds
// every token it revoked, so no rotation of them can follow.
template <typename Pass>
Status RevokeAll(Pass pass) {
  // Ends on an error or on a pass that reports nothing, so wherever tokens were revoked at least
  // two passes run. The pass must report only what it newly revoked: one that counted tokens
  // revoked earlier would keep this loop going forever.
  for (;;) {
    auto revoked = pass();
    if (!revoked) return std::unexpected(std::move(revoked.error()));
    if (!*revoked) return {};
  }
}

// Stops at the first failure with the earlier tokens already inserted. Callers must return that
// error from their transaction, so that the rollback takes those rows away. An empty list
// succeeds.
Status InsertTokens(Queries& queries, const std::vector<OidcToken>& tokens) {
  for (const OidcToken& token : tokens) {
    if (auto inserted = queries.InsertOidcToken(token); !inserted) return inserted;
  }
  return {};
}

}  // namespace

// The user and the first credential are written in one transaction, so a failure of either leaves
// neither. The credential goes straight to InsertCredential, without AddCredential's count,
// because its user is created in this same transaction.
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
    // The id exists only once the user row is written, so whatever UserID the caller passed is
    // replaced; the by-value parameter keeps the caller's own copy as it was.
    credential.UserID = created->ID;
    // Set before the insert, not after it: otherwise a failed insert would still be reported as
    // the user's step.
    step = Step::kCredential;
    if (auto saved = queries.InsertCredential(credential); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return created;
  });
  if (!user) return EnrolmentFailure::At(step, std::move(user.error()));
  return std::move(*user);
}

// A missing row is a successful read here; it becomes an error only in Found, after the unit has
// ended.
Result<User> GetUser(const Engine& engine, std::int64_t id) {
  return Found(Run(engine, Unit::kRead, [&](Queries& queries) { return queries.FindUser(id); }),
               "user not found");
}

Result<User> GetUserByEmail(const Engine& engine, std::string_view email) {
  return Found(
      Run(engine, Unit::kRead, [&](Queries& queries) { return queries.FindUserByEmail(email); }),
      "user not found");
}

// Revokes the user's sessions and removes the user in one transaction, so neither can be committed
// without the other. Without a given second, sessions are revoked up to the current one. The
// revocation comes first, while the user's row is still there.
Status DeleteUser(const Engine& engine, std::int64_t id,
                  std::optional<std::int64_t> sessions_not_before) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    // Only a failure matters here. Whether a revocation was written is not looked at, since the
    // version bump below hangs on the removal.
    if (auto revoked = queries.Revoke(id, sessions_not_before.value_or(CurrentSecond()));
        !revoked) {
      return std::unexpected(std::move(revoked.error()));
    }
    auto removed = queries.RemoveUser(id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    // No user, no revocation written and no groups gone: nothing for a refresher to re-read.
    if (*removed) return queries.BumpDataVersion();
    // An unknown id is a success, so deleting the same user twice gives no error.
    return {};
  });
}

// The revocation and the version bump share one unit, so whoever sees the new version can also see
// the revocation behind it.
Result<bool> RevokeSessions(const Engine& engine, std::int64_t user_id, std::int64_t not_before) {
  return Run(engine, Unit::kPublish, [&](Queries& queries) -> Result<bool> {
    auto revoked = queries.Revoke(user_id, not_before);
    // Hands back an error or a plain false as it is; in both cases there is nothing new to
    // publish, so the version stays.
    if (!revoked || !*revoked) return revoked;
    if (auto bumped = queries.BumpDataVersion(); !bumped) {
      return std::unexpected(std::move(bumped.error()));
    }
    return true;
  });
}

Status PruneRevocations(const Engine& engine, std::int64_t older_than_seconds) {
  // Refused before the engine is asked for anything. An age of 0 is accepted, -1 is not.
  if (older_than_seconds < 0) {
    return Fail("a revocation prune needs an age of zero or more", ErrorKind::kMalformed);
  }
  return Run(engine, Unit::kPublish, [&](Queries& queries) -> Status {
    auto dropped = queries.DropRevocations(older_than_seconds);
    if (!dropped) return std::unexpected(std::move(dropped.error()));
    // A prune that dropped nothing leaves the version alone, so routine runs do not make
    // refreshers re-read.
    if (*dropped) return queries.BumpDataVersion();
    return {};
  });
}

// Replaces the whole set by clearing it and adding the given names one by one. An empty list
// therefore leaves the user in no group and still answers true; false means there is no such user.
// A failed add rolls the clearing back, so the old groups remain.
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
    // The old and new sets are not compared, so saving the same groups again bumps the version as
    // well.
    if (auto bumped = queries.BumpDataVersion(); !bumped) {
      return std::unexpected(std::move(bumped.error()));
    }
    return true;
  });
}

// A full transaction rather than a plain write, because AddCredential counts and then inserts: in
// autocommit two adds at one below the bound could both pass the count.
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
  // The query reports whether it named a passkey, and no match is not a failure to it; the
  // kNotFound answer is made here.
  if (!*named) return Fail("passkey not found", ErrorKind::kNotFound);
  return {};
}

// Holding, deciding and removing share one transaction, so with keep_last two deletions at once
// cannot each count the other's passkey as the one that stays.
Status DeletePasskey(const Engine& engine, std::int64_t user_id,
                     const std::vector<std::uint8_t>& credential_id, bool keep_last) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    auto held = queries.HoldPasskeys(user_id, credential_id);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!held->holds) return Fail("passkey not found", ErrorKind::kNotFound);
    // Stands after the holds check, so a total of 1 means the passkey asked about is that one.
    // Swapped, a wrong id would get kConflict instead of kNotFound. With a total of 2, or with
    // keep_last false, the removal goes on.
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
    // The token is used for the same UserID the credential carries, and before the credential is
    // added, so a token that is no longer valid ends the work before any passkey is counted.
    auto used = queries.UseEnrolmentToken(token_hash, credential.UserID, now);
    if (!used) return std::unexpected(std::move(used.error()));
    if (!*used) return Fail("enrolment token no longer valid", ErrorKind::kNotFound);
    // A refusal here rolls the token's use back with everything else.
    return AddCredential(queries, credential);
  });
}

// On PostgreSQL a batch runs in autocommit, so the pruning there stays done even when recording
// the challenge then fails.
Status SpendChallenge(const Engine& engine, std::span<const std::uint8_t> challenge_hash,
                      std::int64_t expires_at) {
  return Run(engine, Unit::kBatch,
             [&](Queries& queries) { return Spend(queries, challenge_hash, expires_at); });
}

// Spends the challenge, stores the new counter and notes the use in one transaction. If a later
// step fails, the challenge is rolled back to unspent too.
Status RecordSignIn(const Engine& engine, std::span<const std::uint8_t> challenge_hash,
                    std::int64_t expires_at, const std::vector<std::uint8_t>& credential_id,
                    std::uint32_t sign_count) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    // First, so that a challenge that cannot be recorded ends the sign-in before the credential is
    // touched.
    if (auto spent = Spend(queries, challenge_hash, expires_at); !spent) return spent;
    if (auto counted = queries.UpdateCredentialSignCount(credential_id, sign_count); !counted) {
      return counted;
    }
    return queries.RecordPasskeyUse(credential_id);
  });
}

Result<AuthorizationCode> GetAuthorizationCode(const Engine& engine,
                                               std::span<const std::uint8_t> code_hash) {
  return Found(Run(engine, Unit::kRead,
                   [&](Queries& queries) { return queries.FindAuthorizationCode(code_hash); }),
               "authorization code not found");
}

Status RedeemAuthorizationCode(const Engine& engine, std::span<const std::uint8_t> code_hash,
                               std::int64_t now, std::vector<OidcToken> tokens) {
  // Ties each token to its code, replacing any value the caller set. RevokeTokensOfCode is given
  // this same hash when the code is replayed.
  for (OidcToken& token : tokens) token.code_hash.emplace(code_hash.begin(), code_hash.end());
  auto exchange = Run(engine, Unit::kTransaction, [&](Queries& queries) -> Result<Exchange> {
    // The row is held until the transaction ends, so of two redemptions at once the second finds
    // used_at set and takes the replay branch.
    auto code = queries.HoldAuthorizationCode(code_hash);
    if (!code) return std::unexpected(std::move(code.error()));
    if (!*code) return Exchange::kRefused;
    // A code replayed is a code stolen: what it was redeemed for is revoked, expired or not.
    if ((*code)->used_at) {
      auto revoked = RevokeAll([&] { return queries.RevokeTokensOfCode(code_hash, now); });
      if (!revoked) return std::unexpected(std::move(revoked.error()));
      return Exchange::kReused;
    }
    // The expiry second itself is too late: with expires_at 100, a redemption at 99 passes and one
    // at 100 is refused. This follows the used_at check so that a replay after expiry still
    // revokes.
    if ((*code)->expires_at <= now) return Exchange::kRefused;
    if (auto used = queries.UseAuthorizationCode(code_hash, now); !used) {
      return std::unexpected(std::move(used.error()));
    }
    if (auto inserted = InsertTokens(queries, tokens); !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
    return Exchange::kDone;
  });
  // An unknown code and an expired one get the same answer; only a replay is told apart.
  return Answer(std::move(exchange), "authorization code used before",
                "authorization code not found");
}

Result<OidcToken> GetOidcToken(const Engine& engine, std::span<const std::uint8_t> token_hash) {
  return Found(
      Run(engine, Unit::kRead, [&](Queries& queries) { return queries.FindOidcToken(token_hash); }),
      "token not found");
}

// Exchanges a refresh token for the given tokens in one transaction. A token already rotated costs
// its whole family, while an unknown, revoked or expired one is refused with nothing written.
Status RotateRefreshToken(const Engine& engine, std::span<const std::uint8_t> old_hash,
                          std::int64_t now, std::vector<OidcToken> tokens) {
  auto exchange = Run(engine, Unit::kTransaction, [&](Queries& queries) -> Result<Exchange> {
    auto held = queries.HoldOidcToken(old_hash);
    if (!held) return std::unexpected(std::move(held.error()));
    // An access token's hash is refused like an unknown one, and its family is left alone.
    if (!*held || (*held)->kind != OidcTokenKind::kRefresh) return Exchange::kRefused;
    const OidcToken& old = **held;
    // Checked before revocation and expiry: a rotated token presented again revokes the family
    // even if it has expired since.
    if (old.rotated_at) {
      auto revoked = RevokeAll([&] { return queries.RevokeTokensOfFamily(old.family, now); });
      if (!revoked) return std::unexpected(std::move(revoked.error()));
      return Exchange::kReused;
    }
    // Either expiry is enough. At now 500, a token with expires_at 900 but family_expires_at 500
    // is refused; without a family expiry only its own counts.
    if (old.revoked_at || old.expires_at <= now ||
        (old.family_expires_at && *old.family_expires_at <= now)) {
      return Exchange::kRefused;
    }
    if (auto rotated = queries.MarkTokenRotated(old_hash, now); !rotated) {
      return std::unexpected(std::move(rotated.error()));
    }
    // The new tokens take the old one's family and code, so a later reuse or code replay reaches
    // them as well. A refresh token also keeps the family's end, so rotating again and again
    // cannot push it back.
    for (OidcToken& token : tokens) {
      token.family = old.family;
      token.code_hash = old.code_hash;
      if (token.kind == OidcTokenKind::kRefresh) token.family_expires_at = old.family_expires_at;
    }
    if (auto inserted = InsertTokens(queries, tokens); !inserted) {
      return std::unexpected(std::move(inserted.error()));
    }
    return Exchange::kDone;
  });
  return Answer(std::move(exchange), "refresh token used before", "refresh token not found");
}

// Revoking a refresh token takes its whole family; any other kind is revoked alone. An unknown
// hash is a success, with nothing to revoke.
Status RevokeOidcToken(const Engine& engine, std::span<const std::uint8_t> token_hash,
                       std::int64_t now) {
  return Run(engine, Unit::kTransaction, [&](Queries& queries) -> Status {
    auto held = queries.HoldOidcToken(token_hash);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) return {};
    if ((*held)->kind == OidcTokenKind::kRefresh) {
      const std::vector<std::uint8_t>& family = (*held)->family;
      return RevokeAll([&] { return queries.RevokeTokensOfFamily(family, now); });
    }
    // The result is checked only for failure, so revoking a token that was already revoked also
    // succeeds.
    auto revoked = queries.RevokeTokenByHash(token_hash, now);
    if (!revoked) return std::unexpected(std::move(revoked.error()));
    return {};
  });
}

// Codes go first, and if that fails the tokens are left for a later run. Both use the same age.
Status PruneOidcCodesAndTokens(const Engine& engine) {
  return Run(engine, Unit::kBatch, [&](Queries& queries) -> Status {
    if (auto dropped = queries.DropAuthorizationCodes(kOidcPruneAfterSeconds); !dropped) {
      return dropped;
    }
    return queries.DropOidcTokens(kOidcPruneAfterSeconds);
  });
}

}  // namespace corvane::database::rules
