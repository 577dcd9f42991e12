// A user's passkeys and sign-in links on each engine through DB: names and last use, removal
// that keeps the last one even when two run at once, links taken once before they expire, and
// the bound on how many one user holds, kept when adds race.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "database/db.h"
#include "store_engines.h"

namespace corvane::database::testing {
namespace {

using test_support::FailsWith;

// Repeats the tag over all 32 bytes, so different tags give different hashes and Hash(1) names the
// same link wherever it is written.
std::array<std::uint8_t, 32> Hash(std::uint8_t tag) {
  std::array<std::uint8_t, 32> hash{};
  hash.fill(tag);
  return hash;
}

// Ada holds passkeys 1 and 2, Bob passkey 3.
class StoreEnginesPasskeys : public EngineTest {
 protected:
  // The base set-up can skip or fail, and either one only returns from the base method, so the
  // check has to come before db_ is used.
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ada_ = Create("ada@example.org", true).ID;
    bob_ = Create("bob@example.org", true).ID;
    // Only the first element names its type and the braced ones follow it, which makes the tag an
    // int and needs the cast. Saving 1 before 2 matters: the tests index Ada's list and expect 1
    // first.
    for (auto [user, tag] : {std::pair{ada_, 1}, {ada_, 2}, {bob_, 3}}) {
      ASSERT_TRUE(db_->SaveCredential(CredentialFor(user, static_cast<std::uint8_t>(tag))));
    }
  }
  // The user passed is 0 because the id comes from the tag alone: ID(1) equals the id of Ada's
  // passkey 1.
  static std::vector<std::uint8_t> ID(std::uint8_t tag) { return CredentialFor(0, tag).ID; }
  // Reads the store afresh on each call, so a test sees the effect of its last write. A failed
  // read throws, which fails the test and lets callers use the list directly inside an
  // expectation.
  std::vector<Passkey> Of(std::int64_t user) const {
    auto passkeys = db_->GetPasskeysByUserID(user);
    if (!passkeys) throw std::runtime_error(passkeys.error().text());
    return *passkeys;
  }

  std::int64_t ada_ = 0, bob_ = 0;
};

TEST_P(StoreEnginesPasskeys, ListedOldestFirstWithoutDetailsUntilGiven) {
  const auto passkeys = Of(ada_);
  ASSERT_EQ(passkeys.size(), 2u);
  // Compares the whole record with the credential listing, so the two reads must agree on content
  // as well as on which comes first.
  EXPECT_EQ(passkeys[0].stored, db_->GetCredentialsByUserID(ada_).value()[0]);
  EXPECT_EQ(passkeys[0].stored.ID, ID(1));
  EXPECT_EQ(passkeys[1].stored.ID, ID(2));
  for (const auto& passkey : passkeys) {
    EXPECT_FALSE(passkey.name.has_value());
    EXPECT_FALSE(passkey.last_used_at.has_value());
    EXPECT_EQ(passkey.stored.AAGUID.size(), 16u);
  }
  // Bob was created last, so bob_ + 1 is no user's id. Of throws on an error, so passing here
  // means an empty list was returned.
  EXPECT_TRUE(Of(bob_ + 1).empty());
}

TEST_P(StoreEnginesPasskeys, RenameAndUseTouchOnlyTheirOwnRow) {
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(2), "Laptop"));
  // The second rename meets a details row that already exists and must replace its name, not fail
  // as a duplicate.
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(2), "Old laptop"));
  ASSERT_TRUE(db_->RecordPasskeyUse(ID(2)));
  const auto passkeys = Of(ada_);
  EXPECT_FALSE(passkeys[0].name.has_value());
  EXPECT_FALSE(passkeys[0].last_used_at.has_value());
  EXPECT_EQ(passkeys[1].name, "Old laptop");
  ASSERT_TRUE(passkeys[1].last_used_at.has_value());
  EXPECT_GE(*passkeys[1].last_used_at, passkeys[1].stored.CreatedAt);
  // Both times come from the store within one test, so a gap over a minute would mean a wrong unit
  // or zone in one of them.
  EXPECT_LE(*passkeys[1].last_used_at - passkeys[1].stored.CreatedAt, std::chrono::minutes(1));

  // A use after a rename keeps the name, and a rename after a use keeps the time.
  ASSERT_TRUE(db_->RecordPasskeyUse(ID(1)));
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(1), "Phone"));
  EXPECT_EQ(Of(ada_)[0].name, "Phone");
  EXPECT_TRUE(Of(ada_)[0].last_used_at.has_value());
  EXPECT_EQ(Of(ada_)[1].name, "Old laptop");
  // An unknown credential's use writes nothing.
  ASSERT_TRUE(db_->RecordPasskeyUse(ID(9)));
  // Passkeys 1 and 2 were each written several times and still have one row each; id 9 added none.
  EXPECT_EQ(Count("credential_details"), 2);
}

TEST_P(StoreEnginesPasskeys, RefusalsForAnotherUsersOrTheLastPasskey) {
  // Each case holds a call that runs later in the loop. The last argument of DeletePasskey asks to
  // keep the user's last passkey: Bob's only one is refused as a conflict with it set, while an id
  // Ada does not hold is not found with either value.
  const struct {
    const char* what;
    std::function<Status(const DB&)> op;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"rename another user's", [&](const DB& db) { return db.RenamePasskey(ada_, ID(3), "x"); },
       ErrorKind::kNotFound, "passkey not found"},
      {"rename an unknown one", [&](const DB& db) { return db.RenamePasskey(ada_, ID(9), "x"); },
       ErrorKind::kNotFound, "passkey not found"},
      {"remove another user's", [&](const DB& db) { return db.DeletePasskey(ada_, ID(3), false); },
       ErrorKind::kNotFound, "passkey not found"},
      {"remove an unknown one", [&](const DB& db) { return db.DeletePasskey(ada_, ID(9), true); },
       ErrorKind::kNotFound, "passkey not found"},
      {"remove the only one, kept",
       [&](const DB& db) { return db.DeletePasskey(bob_, ID(3), true); }, ErrorKind::kConflict,
       "the user's only passkey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Status done = c.op(*db_);
    EXPECT_THAT(done, FailsWith(c.text));
    // EXPECT_THAT does not stop the test, and reading error() from a result that succeeded is
    // undefined, hence the guard.
    if (!done) {
      EXPECT_EQ(done.error().kind, c.kind);
    }
  }
  EXPECT_EQ(Of(ada_).size(), 2u);
  EXPECT_EQ(Of(bob_).size(), 1u);
  // Neither refused rename left a details row behind.
  EXPECT_EQ(Count("credential_details"), 0);
  // A refused removal ends its transaction.
  EXPECT_TRUE(NothingHeld());
}

TEST_P(StoreEnginesPasskeys, RemovalKeepsTheLastOnlyWhenAsked) {
  // The name creates a details row, so the count at the end shows that removal clears it.
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(1), "Phone"));
  ASSERT_TRUE(db_->DeletePasskey(ada_, ID(1), true));
  EXPECT_EQ(Of(ada_).size(), 1u);
  // Ada went from two passkeys to one with the removal above, so the same request now meets the
  // last one and is refused. Without the flag it goes through and leaves her none.
  const Status kept = db_->DeletePasskey(ada_, ID(2), true);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().kind, ErrorKind::kConflict);
  ASSERT_TRUE(db_->DeletePasskey(ada_, ID(2), false));
  EXPECT_TRUE(Of(ada_).empty());
  // The details went with their credentials.
  EXPECT_EQ(Count("credential_details"), 0);
  // What remains is Bob's passkey 3.
  EXPECT_EQ(Count("credentials"), 1);
}

// Two removals of a user's two passkeys at once, each keeping the last: exactly one wins.
TEST_P(StoreEnginesPasskeys, TwoRemovalsAtOnceNeverLeaveTheUserWithNone) {
  // One run may happen to execute the removals one after the other; more rounds give them more
  // chances to overlap.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // The round before left one passkey. It is removed without keeping the last, since keeping it
    // would be refused, and then ids 1 and 2 can be saved again without a clash.
    if (round > 0) {
      for (const Passkey& left : Of(ada_)) {
        ASSERT_TRUE(db_->DeletePasskey(ada_, left.stored.ID, false));
      }
      ASSERT_TRUE(db_->SaveCredential(CredentialFor(ada_, 1)));
      ASSERT_TRUE(db_->SaveCredential(CredentialFor(ada_, 2)));
    }
    // One slot per thread, sized beforehand, so the threads write to separate elements and need no
    // lock. The results are read only after both joins.
    std::vector<Status> results(2);
    // Holds each thread until the other has arrived, so that the removals start together.
    std::barrier start(2);
    std::vector<std::thread> removals;
    for (std::uint8_t i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      removals.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = db_->DeletePasskey(ada_, ID(i + 1), true);
      });
    }
    for (std::thread& removal : removals) removal.join();
    // Unequal outcomes mean one success and one failure; two of either kind would make them equal.
    EXPECT_NE(results[0].has_value(), results[1].has_value());
    for (const Status& result : results) {
      if (!result) {
        // The loser must be told it is the last passkey, not see a lock or serialization error
        // from the engine.
        EXPECT_EQ(result.error().kind, ErrorKind::kConflict);
      }
    }
    EXPECT_EQ(Of(ada_).size(), 1u);
  }
}

TEST_P(StoreEnginesPasskeys, ANewLinkReplacesTheLastOneWhole) {
  ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(1), 1000).has_value());
  // Uses the link at time 10, before it expires at 1000, so that the next one replaces a used
  // link.
  ASSERT_TRUE(db_->SaveEnrolledCredential(Hash(1), 10, CredentialFor(ada_, 4)).has_value());
  EXPECT_EQ(db_->GetEnrolmentToken(Hash(1)).value(), (EnrolmentToken{ada_, 1000, true}));

  // The new link takes the place of the old: hash 1 is no longer found, and the used mark does not
  // carry over.
  ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(2), 2000).has_value());
  EXPECT_THAT(db_->GetEnrolmentToken(Hash(1)), FailsWith("enrolment token not found"));
  EXPECT_EQ(db_->GetEnrolmentToken(Hash(1)).error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(db_->GetEnrolmentToken(Hash(2)).value(), (EnrolmentToken{ada_, 2000, false}));
  // One link per user: Bob's does not replace Ada's.
  ASSERT_TRUE(db_->SetEnrolmentToken(bob_, Hash(3), 3000).has_value());
  EXPECT_EQ(db_->GetEnrolmentToken(Hash(2)).value(), (EnrolmentToken{ada_, 2000, false}));

  // A new link for a used one makes the user's link usable again.
  ASSERT_TRUE(db_->SaveEnrolledCredential(Hash(2), 10, CredentialFor(ada_, 5)).has_value());
  // Setting the same hash again also clears the used mark and moves the expiry from 2000 to 4000.
  ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(2), 4000).has_value());
  EXPECT_EQ(db_->GetEnrolmentToken(Hash(2)).value(), (EnrolmentToken{ada_, 4000, false}));
}

// Each case on a fresh link of Ada's (hash 1, expiring at 1000), Bob holding none.
TEST_P(StoreEnginesPasskeys, ALinkThatCannotBeTakenStoresNothing) {
  // The hash and time are what is presented to the store; bobs_credential pairs Ada's link with a
  // credential for Bob.
  const struct {
    const char* name;
    std::uint8_t hash;
    std::int64_t now;
    bool bobs_credential;
    bool used_before;
  } cases[] = {
      {"unknown token", 9, 10, false, false},
      {"expired at its last second", 1, 1000, false, false},
      {"expired long ago", 1, 5000, false, false},
      {"used already", 1, 10, false, true},
      {"another user's credential", 1, 10, true, false},
  };
  // A new tag for each attempt, above the fixture's 1 to 3, so no refusal can come from a
  // duplicate id.
  std::uint8_t tag = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Renewing the link undoes the use made by an earlier case.
    ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(1), 1000).has_value());
    if (c.used_before) {
      ASSERT_TRUE(db_->SaveEnrolledCredential(Hash(1), 5, CredentialFor(ada_, tag++)));
    }
    // Counted after the earlier use, whose credential was rightly stored.
    const std::int64_t before = Count("credentials");
    const Status saved = db_->SaveEnrolledCredential(
        Hash(c.hash), c.now, CredentialFor(c.bobs_credential ? bob_ : ada_, tag++));
    EXPECT_THAT(saved, FailsWith("enrolment token no longer valid"));
    if (!saved) {
      EXPECT_EQ(saved.error().kind, ErrorKind::kNotFound);
    }
    EXPECT_EQ(Count("credentials"), before);
    // A refusal leaves the mark as it was: set only in the case that used the link beforehand.
    EXPECT_EQ(db_->GetEnrolmentToken(Hash(1)).value().Used, c.used_before);
  }
  // The last second before expiry still takes it, once.
  ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(1), 1000).has_value());
  // The expiry second itself is already too late: 1000 was refused above and 999 is accepted.
  const Status in_time = db_->SaveEnrolledCredential(Hash(1), 999, CredentialFor(ada_, 30));
  EXPECT_TRUE(in_time.has_value()) << in_time.error().text();
  EXPECT_EQ(db_->GetEnrolmentToken(Hash(1)).value(), (EnrolmentToken{ada_, 1000, true}));
  EXPECT_EQ(Of(ada_).back().stored.ID, ID(30));
  // The time is still good at 999, so only the earlier use can cause this refusal.
  EXPECT_THAT(db_->SaveEnrolledCredential(Hash(1), 999, CredentialFor(ada_, 31)),
              FailsWith("enrolment token no longer valid"));
  EXPECT_TRUE(NothingHeld());
}

TEST_P(StoreEnginesPasskeys, AFailedCredentialWriteLeavesTheLinkUnused) {
  ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(1), 1000).has_value());
  // The link is valid but id 1 is already stored, so the credential insert fails as a duplicate.
  // Taking the link belongs to the same write and must be undone with it, or the user would lose
  // the link for nothing.
  const Status saved = db_->SaveEnrolledCredential(Hash(1), 10, CredentialFor(ada_, 1));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::kConflict);
  EXPECT_FALSE(db_->GetEnrolmentToken(Hash(1)).value().Used);
  EXPECT_TRUE(NothingHeld());
}

// Ada filled to the bound through both writes that add a passkey; Bob keeps his own count.
TEST_P(StoreEnginesPasskeys, NoWriteGivesAUserMoreThanTheBound) {
  std::uint8_t tag = 100;
  // The bound is 32, as the refusal text below says. Ada goes from 2 to 31 with tags 100 to 128,
  // and the link then adds tag 129 as the 32nd.
  while (Of(ada_).size() < kMaxPasskeysPerUser - 1) {
    ASSERT_TRUE(db_->SaveCredential(CredentialFor(ada_, tag++)));
  }
  ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(1), 1000).has_value());
  ASSERT_TRUE(db_->SaveEnrolledCredential(Hash(1), 10, CredentialFor(ada_, tag++)));
  ASSERT_EQ(Of(ada_).size(), kMaxPasskeysPerUser);

  // A user at the bound can still be given a link; it is the use of it that is refused.
  ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(2), 1000).has_value());
  const struct {
    const char* what;
    std::function<Status()> add;
  } cases[] = {
      {"added", [&] { return db_->SaveCredential(CredentialFor(ada_, 200)); }},
      {"enrolled",
       [&] { return db_->SaveEnrolledCredential(Hash(2), 10, CredentialFor(ada_, 201)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Status refused = c.add();
    EXPECT_THAT(refused, FailsWith("the user holds the most passkeys allowed (32)"));
    if (!refused) {
      EXPECT_EQ(refused.error().kind, ErrorKind::kLimit);
    }
    EXPECT_EQ(Of(ada_).size(), kMaxPasskeysPerUser);
  }
  // Refused for the bound, the link is not used up, and the last step of this test depends on
  // that.
  EXPECT_FALSE(db_->GetEnrolmentToken(Hash(2)).value().Used);
  EXPECT_TRUE(NothingHeld());
  // Bob holds one passkey, so the count must be taken per user, not over the table.
  ASSERT_TRUE(db_->SaveCredential(CredentialFor(bob_, 202)));

  // A removal makes room again, for the link that was refused.
  ASSERT_TRUE(db_->DeletePasskey(ada_, ID(1), true));
  ASSERT_TRUE(db_->SaveEnrolledCredential(Hash(2), 10, CredentialFor(ada_, 201)));
  EXPECT_EQ(Of(ada_).size(), kMaxPasskeysPerUser);
}

// Ada one short of the bound, and eight adds at once, one of them through a link: one wins.
TEST_P(StoreEnginesPasskeys, AddsAtOnceStopAtTheBound) {
  std::uint8_t tag = 100;
  while (Of(ada_).size() < kMaxPasskeysPerUser - 1) {
    ASSERT_TRUE(db_->SaveCredential(CredentialFor(ada_, tag++)));
  }
  // Each round begins with Ada at 31 of 32, which the removal at its end restores.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Set anew each round, as the link may have been the winner of the round before.
    ASSERT_TRUE(db_->SetEnrolmentToken(ada_, Hash(1), 1000).has_value());
    constexpr std::size_t kAdds = 8;
    std::vector<Status> results(kAdds);
    std::barrier start(kAdds);
    std::vector<std::thread> adds;
    for (std::size_t i = 0; i < kAdds; ++i) {
      // Tags 200 to 207 are the same in every round, which works because only the winner is stored
      // and it is removed again.
      const Credential credential = CredentialFor(ada_, static_cast<std::uint8_t>(200 + i));
      adds.emplace_back([&, i, credential] {
        start.arrive_and_wait();
        // One thread goes through the link and seven add directly, so both ways of adding compete
        // for the same free place.
        results[i] = i == 0 ? db_->SaveEnrolledCredential(Hash(1), 10, credential)
                            : db_->SaveCredential(credential);
      });
    }
    for (std::thread& add : adds) add.join();
    std::size_t saved = 0;
    for (const Status& result : results) {
      if (result) {
        ++saved;
      } else {
        // A loser must be refused for the bound; a busy or serialization error is not accepted.
        EXPECT_EQ(result.error().kind, ErrorKind::kLimit) << result.error().text();
      }
    }
    EXPECT_EQ(saved, 1u);
    const auto held = Of(ada_);
    ASSERT_EQ(held.size(), kMaxPasskeysPerUser);
    // The list is oldest first, so the last entry is this round's winner. Removing it frees both
    // the place and the id.
    ASSERT_TRUE(db_->DeletePasskey(ada_, held.back().stored.ID, true));
  }
}

// Runs every test above once for each engine, with EngineName giving the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Engines, StoreEnginesPasskeys,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

}  // namespace
}  // namespace corvane::database::testing
