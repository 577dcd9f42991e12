// Many threads using one store at once, on each engine: every operation either succeeds or
// meets the duplicate it was set up to meet, and every row is accounted for afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "database/db.h"
#include "store_engines.h"

namespace corvane::database::testing {
namespace {

// Puts the store under two kinds of load on each engine. In the first, every thread runs work() on
// one shared DB and fills an Outcome of its own; the main thread joins them all and then
// reconciles the outcomes with what the store lists. In the others, competing calls on one code or
// one token family are released together at a barrier, and the test reads the tokens back to see
// who won and what was revoked. Worker threads just record results, and the assertions run on the
// main thread.
constexpr int kThreads = 16;
// Has to stay even, because the final credential count takes exactly half the rounds as deleted:
// 0, 2, 4, 6 and 8 delete their user, the odd ones keep it.
constexpr int kRounds = 10;

// Each thread fills its own, so no lock is needed. A created user lands in exactly one of kept,
// gone and shared_wins unless a call on it failed.
struct Outcome {
  std::vector<User> kept;           // created and still there, approved, with one credential
  std::vector<std::int64_t> gone;   // created and deleted again
  std::map<int, User> shared_wins;  // round -> the user this thread created for the shared address
  std::vector<std::string> unexpected;
};

std::string email(int thread, int round) {
  // Appended rather than `"t" + ...`: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter.
  std::string out = "t";
  out += std::to_string(thread) + "-r" + std::to_string(round) + "@example.com";
  return out;
}
std::string sharedEmail(int round) { return "shared-" + std::to_string(round) + "@example.com"; }

void work(const DB& db, std::string_view address_taken, int thread, Outcome& out) {
  // Reports carry the thread's round 0 address whatever the round, so the prefix names the thread
  // and not the round.
  auto fail = [&](const std::string& what, const Error& error) {
    out.unexpected.push_back(email(thread, 0) + " " + what + ": " + error.text());
  };
  for (int round = 0; round < kRounds; ++round) {
    const std::string address = email(thread, round);
    const auto user = db.CreateUserWithApproval(address, "Thread " + std::to_string(thread), false);
    if (!user) {
      fail("create", user.error());
      continue;
    }
    if (user->Email != address)
      out.unexpected.push_back("created " + address + " but read back " + user->Email);

    // All sixteen threads try the same address in each round; one gets the row, and the others
    // must fail with exactly the engine's duplicate text. Any other error, such as a busy store,
    // counts as unexpected.
    const auto shared = db.CreateUserWithApproval(sharedEmail(round), "Shared", false);
    if (shared) {
      out.shared_wins.emplace(round, *shared);
    } else if (shared.error().text() != address_taken) {
      fail("create shared", shared.error());
    }

    // Compared with the user as created, so these reads have to come before ApproveUser changes
    // the row.
    if (auto got = db.GetUser(user->ID); !got || *got != *user) {
      out.unexpected.push_back("GetUser " + address +
                               (got ? " differs" : ": " + got.error().text()));
    }
    if (auto got = db.GetUserByEmail(address); !got || *got != *user) {
      out.unexpected.push_back("GetUserByEmail " + address +
                               (got ? " differs" : ": " + got.error().text()));
    }
    // Thread and round make the ID unique: thread 3 in round 5 saves {3, 5} with a count of 5,
    // later raised to 6.
    Credential credential{
        .ID = {static_cast<std::uint8_t>(thread), static_cast<std::uint8_t>(round)},
        .UserID = user->ID,
        .PublicKey = {0x01},
        .AttestationType = "none",
        .AAGUID = {},
        .SignCount = static_cast<std::uint32_t>(round),
        .CloneWarning = false,
        .CreatedAt = {}};
    if (auto saved = db.SaveCredential(credential); !saved) fail("save credential", saved.error());
    // Other threads add and delete users meanwhile, so the length of the list says nothing; just
    // this thread's own user is certain to be in it.
    if (auto listed = db.ListUsers(); !listed) {
      fail("list", listed.error());
    } else if (std::ranges::find(*listed, user->ID, &User::ID) == listed->end()) {
      out.unexpected.push_back("ListUsers misses " + address);
    }
    if (auto approved = db.ApproveUser(user->ID); !approved) fail("approve", approved.error());
    if (auto counted = db.UpdateCredentialSignCount(credential.ID, credential.SignCount + 1);
        !counted) {
      fail("update sign count", counted.error());
    }

    if (round % 2 == 0) {
      if (auto deleted = db.DeleteUser(user->ID); !deleted) {
        fail("delete", deleted.error());
      } else {
        out.gone.push_back(user->ID);
      }
    } else {
      // The approval is set on a copy instead of read back, so the final comparison with ListUsers
      // shows whether it was really stored.
      User kept = *user;
      kept.Approved = true;
      out.kept.push_back(kept);
    }
  }
}

class StoreEnginesConcurrency : public EngineTest {};

TEST_P(StoreEnginesConcurrency, ManyThreadsOnOneStore) {
  const DB& db = *db_;
  const std::string_view address_taken =
      Text({"constraint failed: UNIQUE constraint failed: users.email (2067)",
            "duplicate key value violates unique constraint \"users_email_key\" (23505)"});

  // Sized before the threads start, because each holds a reference to its element. Leaving the
  // block below joins the jthreads, after which the outcomes can be read without a lock.
  std::vector<Outcome> outcomes(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back(work, std::cref(db), address_taken, t, std::ref(outcomes[t]));
  }

  std::map<std::string, User> want;
  std::set<std::int64_t> ids;
  std::size_t creations = 0;
  std::map<int, int> wins_per_round;
  for (const Outcome& out : outcomes) {
    for (const std::string& problem : out.unexpected) ADD_FAILURE() << problem;
    for (const User& user : out.kept) want.emplace(user.Email, user);
    for (const auto& [round, user] : out.shared_wins) {
      want.emplace(user.Email, user);
      ++wins_per_round[round];
      ids.insert(user.ID);
      ++creations;
    }
    for (const User& user : out.kept) ids.insert(user.ID);
    ids.insert(out.gone.begin(), out.gone.end());
    creations += out.kept.size() + out.gone.size();
  }
  // 16 threads times 10 own users plus one shared user a round makes 170. Deleted users count too,
  // so an id given out again after a deletion would leave the set smaller than the count.
  EXPECT_EQ(creations, static_cast<std::size_t>(kThreads * kRounds + kRounds));
  EXPECT_EQ(ids.size(), creations) << "an id was handed out twice";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(wins_per_round[round], 1);
  }

  const auto listed = db.ListUsers();
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  std::map<std::string, User> got;
  for (const User& user : *listed) got.emplace(user.Email, user);
  // Whole users are compared: 80 kept and approved ones, and 10 shared ones that were never
  // approved.
  EXPECT_EQ(got, want);

  for (const Outcome& out : outcomes) {
    for (const User& user : out.kept) {
      const auto credentials = db.GetCredentialsByUserID(user.ID);
      ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
      ASSERT_EQ(credentials->size(), 1u) << user.Email;
      // The second byte of the ID is the round, which was also the first count saved, so round 7
      // must end at 8.
      EXPECT_EQ(credentials->front().SignCount,
                static_cast<std::uint32_t>(credentials->front().ID[1]) + 1);
    }
    for (const std::int64_t id : out.gone) {
      EXPECT_TRUE(db.GetCredentialsByUserID(id).value().empty());
      const auto user = db.GetUser(id);
      ASSERT_FALSE(user.has_value()) << id;
      EXPECT_EQ(user.error().kind, ErrorKind::kNotFound);
    }
  }
  // Five kept users per thread leave 80 rows; a credential outliving its deleted user would raise
  // the total.
  EXPECT_EQ(Count("credentials"), static_cast<std::int64_t>(kThreads * kRounds / 2));
}

// Replicas racing to exchange one code or one refresh token: each round, every thread of
// several handles tries the same one at the same moment.
constexpr int kHandles = 3;
constexpr int kThreadsEach = 3;
constexpr int kExchangeRounds = 6;

// Tagged(2, 0xa0, 5) gives {2, 0xa0, 5}. The middle byte keeps the codes, families and token
// hashes of a round apart, and the last tells which thread's attempt a stored token came from.
std::vector<std::uint8_t> Tagged(int round, std::uint8_t what, int thread = 0) {
  return {static_cast<std::uint8_t>(round), what, static_cast<std::uint8_t>(thread)};
}

// The expiry of 5000 lies well after the times 200 to 300 that the tests pass in, so expiry
// decides none of the races. Of the two kinds used here, refresh tokens alone carry a family
// expiry.
OidcToken RaceToken(std::int64_t user_id, std::vector<std::uint8_t> hash, OidcTokenKind kind,
                    std::vector<std::uint8_t> family) {
  return OidcToken{.token_hash = std::move(hash),
                   .kind = kind,
                   .client_id = "app",
                   .user_id = user_id,
                   .family = std::move(family),
                   .code_hash = std::nullopt,
                   .scope = "openid offline_access",
                   .auth_time = 100,
                   .amr = "pop",
                   .sid = "sid",
                   .issued_at = 100,
                   .expires_at = 5000,
                   .family_expires_at = kind == OidcTokenKind::kRefresh
                                            ? std::optional<std::int64_t>(9000)
                                            : std::nullopt,
                   .revoked_at = std::nullopt,
                   .rotated_at = std::nullopt};
}

AuthorizationCode RaceCode(std::int64_t user_id, std::vector<std::uint8_t> hash) {
  AuthorizationCode code;
  code.code_hash = std::move(hash);
  code.client_id = "app";
  code.user_id = user_id;
  code.redirect_uri = "https://app.example.org/cb";
  code.scope = "openid";
  code.auth_time = 100;
  code.amr = "pop";
  code.sid = "sid";
  code.expires_at = 5000;
  return code;
}

// Threads count at the same moment, hence the atomics. A conflict means the code or token was
// already used; a busy or lock error would land in other, which the tests want at 0.
struct Tally {
  std::atomic<int> done{0}, reused{0}, other{0};
  void Count(const Status& status) {
    if (status) {
      ++done;
    } else if (status.error().kind == ErrorKind::kConflict) {
      ++reused;
    } else {
      ++other;
    }
  }
};

// Runs `attempt(db, thread)` on every thread of every handle at once.
template <typename Attempt>
void Race(const std::vector<std::unique_ptr<DB>>& handles, Attempt attempt) {
  // The barrier waits for exactly this many threads, so handles must hold kHandles entries; with
  // fewer, the threads would wait forever. Declared before the threads, it outlives them, and Race
  // returns after all have been joined.
  std::barrier start(kHandles * kThreadsEach);
  std::vector<std::jthread> threads;
  int thread = 0;
  for (const auto& handle : handles) {
    for (int t = 0; t < kThreadsEach; ++t, ++thread) {
      threads.emplace_back([&, db = handle.get(), thread] {
        start.arrive_and_wait();
        attempt(*db, thread);
      });
    }
  }
}

// Every loser met the winner's use, so the winner's tokens end revoked: what one thief's
// racing redemption must cost the code's tokens.
TEST_P(StoreEnginesConcurrency, OfRedemptionsOfOneCodeAtOnceExactlyOneSucceeds) {
  const User user = Create("race-code@example.com");
  std::vector<std::unique_ptr<DB>> handles;
  for (int i = 0; i < kHandles; ++i) handles.push_back(Open());
  for (int round = 0; round < kExchangeRounds; ++round) {
    SCOPED_TRACE(round);
    const auto code = Tagged(round, 0xc0);
    ASSERT_TRUE(db_->SaveAuthorizationCode(RaceCode(user.ID, code)));
    Tally tally;
    Race(handles, [&](const DB& db, int thread) {
      const auto family = Tagged(round, 0xf0, thread);
      tally.Count(db.RedeemAuthorizationCode(
          code, 200,
          {RaceToken(user.ID, Tagged(round, 0xa0, thread), OidcTokenKind::kAccess, family),
           RaceToken(user.ID, Tagged(round, 0xb0, thread), OidcTokenKind::kRefresh, family)}));
    });
    EXPECT_EQ(tally.done.load(), 1);
    EXPECT_EQ(tally.reused.load(), kHandles * kThreadsEach - 1);
    EXPECT_EQ(tally.other.load(), 0);
    int issued = 0;
    for (int thread = 0; thread < kHandles * kThreadsEach; ++thread) {
      for (const std::uint8_t what : {0xa0, 0xb0}) {
        const auto token = db_->GetOidcToken(Tagged(round, what, thread));
        // A loser's tokens must not have been stored, so not finding them is the normal case; the
        // two that are found are the winner's access and refresh token.
        if (!token) continue;
        ++issued;
        EXPECT_EQ(token->revoked_at, 200);
      }
    }
    EXPECT_EQ(issued, 2);
  }
  // The refused redemptions must have ended their transactions as well, not just the winning ones.
  EXPECT_TRUE(NothingHeld());
}

// One rotation wins; every other finds the token rotated and revokes the family, the winner's
// new tokens with it.
TEST_P(StoreEnginesConcurrency, OfRotationsOfOneRefreshTokenAtOnceExactlyOneSucceeds) {
  const User user = Create("race-refresh@example.com");
  std::vector<std::unique_ptr<DB>> handles;
  for (int i = 0; i < kHandles; ++i) handles.push_back(Open());
  for (int round = 0; round < kExchangeRounds; ++round) {
    SCOPED_TRACE(round);
    const auto code = Tagged(round, 0xc0);
    const auto family = Tagged(round, 0xf0);
    const auto refresh = Tagged(round, 0xb0);
    ASSERT_TRUE(db_->SaveAuthorizationCode(RaceCode(user.ID, code)));
    ASSERT_TRUE(db_->RedeemAuthorizationCode(
        code, 200, {RaceToken(user.ID, refresh, OidcTokenKind::kRefresh, family)}));
    Tally tally;
    Race(handles, [&](const DB& db, int thread) {
      // The new token is passed with an empty family; the check below expects the store to give it
      // the family of the token it replaces.
      tally.Count(db.RotateRefreshToken(
          refresh, 300,
          {RaceToken(user.ID, Tagged(round, 0xd0, thread), OidcTokenKind::kRefresh, {})}));
    });
    EXPECT_EQ(tally.done.load(), 1);
    EXPECT_EQ(tally.reused.load(), kHandles * kThreadsEach - 1);
    EXPECT_EQ(tally.other.load(), 0);
    int issued = 0;
    for (int thread = 0; thread < kHandles * kThreadsEach; ++thread) {
      const auto token = db_->GetOidcToken(Tagged(round, 0xd0, thread));
      if (!token) continue;
      ++issued;
      EXPECT_EQ(token->family, family);
      EXPECT_EQ(token->revoked_at, 300);
    }
    EXPECT_EQ(issued, 1);
    EXPECT_EQ(db_->GetOidcToken(refresh).value().revoked_at, 300);
  }
}

// A revocation racing a rotation of the same family leaves no token of it alive, whichever
// commits first.
TEST_P(StoreEnginesConcurrency, ARevocationRacingARotationLeavesTheFamilyRevoked) {
  const User user = Create("race-revoke@example.com");
  // A handle of its own for the revocation, so that the two calls meet in the database and not
  // inside one store object.
  const auto other = Open();
  // Which call commits first is up to the scheduler, so there are twice as many rounds to give
  // both orders a chance.
  for (int round = 0; round < kExchangeRounds * 2; ++round) {
    SCOPED_TRACE(round);
    const auto code = Tagged(round, 0xc0);
    const auto family = Tagged(round, 0xf0);
    const auto first = Tagged(round, 0xb0);
    const auto second = Tagged(round, 0xb1);
    const auto third = Tagged(round, 0xb2);
    ASSERT_TRUE(db_->SaveAuthorizationCode(RaceCode(user.ID, code)));
    ASSERT_TRUE(db_->RedeemAuthorizationCode(
        code, 200, {RaceToken(user.ID, first, OidcTokenKind::kRefresh, family)}));
    // This rotation is over before the race, so the revocation names a token that has already been
    // replaced and must still reach its successors.
    ASSERT_TRUE(db_->RotateRefreshToken(first, 250,
                                        {RaceToken(user.ID, second, OidcTokenKind::kRefresh, {})}));
    std::barrier start(2);
    Status rotated, revoked;
    {
      std::jthread rotation([&] {
        start.arrive_and_wait();
        rotated = db_->RotateRefreshToken(second, 300,
                                          {RaceToken(user.ID, third, OidcTokenKind::kRefresh, {})});
      });
      std::jthread revocation([&] {
        start.arrive_and_wait();
        // By the first token, which the rotation does not hold.
        revoked = other->RevokeOidcToken(first, 300);
      });
    }
    ASSERT_TRUE(revoked.has_value()) << revoked.error().text();
    // If the revocation commits first, the rotation must report not found, and third is never
    // stored. If the rotation commits first, it succeeds and the revocation has to take third with
    // it.
    if (!rotated) {
      EXPECT_EQ(rotated.error().kind, ErrorKind::kNotFound) << rotated.error().text();
    }
    for (const auto& hash : {first, second, third}) {
      const auto token = db_->GetOidcToken(hash);
      // A missing token is accepted just when the rotation failed.
      if (!token) {
        EXPECT_FALSE(rotated.has_value());
        continue;
      }
      EXPECT_EQ(token->revoked_at, 300);
    }
  }
}

// Without a server, EngineTest::SetUp skips the PostgreSQL half, or fails it when CI is set in the
// environment.
INSTANTIATE_TEST_SUITE_P(Engines, StoreEnginesConcurrency,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

}  // namespace
}  // namespace corvane::database::testing
