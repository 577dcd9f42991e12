// The passkey and sign-in link operations of the PostgreSQL store on the real server: names and
// last use, removal that keeps the last one even when two run at once, and links used once.
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.h"
#include "store_fixture.h"

namespace corvane::database::postgres {
namespace {

using database::testing::CredentialFor;
using test_support::FailsWith;
using testing::StoreTest;

// Each test gets its own store with one approved owner, and exercises the store's passkey calls
// and its enrolment tokens on that owner. Save puts credentials in through the store; the tests
// then call the operation under test and check both its result and, through Psql, the rows left in
// the tables. A credential's id depends on its tag and not on the user, so CredentialFor(0,
// tag).ID names a passkey saved for any owner. The base constructor must have opened store_ before
// owner_ is created, which the order of construction ensures.
class StorePasskeysTest : public StoreTest {
 protected:
  StorePasskeysTest() : owner_(Create("owner@example.test", true)) {}

  void Save(std::uint8_t tag) {
    if (auto saved = store_->SaveCredential(CredentialFor(owner_.ID, tag)); !saved) {
      throw std::runtime_error(saved.error().text());
    }
  }

  const User owner_;
};

TEST_F(StorePasskeysTest, NamesAndLastUseReadBackWithTheirCredential) {
  // Tag 2 is saved before tag 1, so a listing in order of insertion would fail the checks below.
  Save(2);
  Save(1);
  ASSERT_TRUE(store_->RenamePasskey(owner_.ID, CredentialFor(0, 2).ID, "Laptop").has_value());
  ASSERT_TRUE(store_->RenamePasskey(owner_.ID, CredentialFor(0, 2).ID, "Old laptop").has_value());
  ASSERT_TRUE(store_->RecordPasskeyUse(CredentialFor(0, 1).ID).has_value());
  // No credential has this id, yet recording its use succeeds and must add nothing to the listing.
  EXPECT_TRUE(store_->RecordPasskeyUse({0xee}).has_value());

  const auto passkeys = store_->GetPasskeysByUserID(owner_.ID);
  ASSERT_TRUE(passkeys.has_value()) << passkeys.error().text();
  ASSERT_EQ(passkeys->size(), 2u);
  // Made within one second: by credential id.
  EXPECT_EQ((*passkeys)[0].stored.ID, CredentialFor(0, 1).ID);
  EXPECT_EQ((*passkeys)[0].name, std::nullopt);
  ASSERT_TRUE((*passkeys)[0].last_used_at.has_value());
  EXPECT_GE(*(*passkeys)[0].last_used_at, (*passkeys)[0].stored.CreatedAt);
  EXPECT_EQ((*passkeys)[1].stored.ID, CredentialFor(0, 2).ID);
  EXPECT_EQ((*passkeys)[1].name, "Old laptop");
  EXPECT_EQ((*passkeys)[1].last_used_at, std::nullopt);
}

TEST_F(StorePasskeysTest, RenamingOrRemovingAnotherUsersPasskeyIsNotFound) {
  Save(1);
  const User other = Create("other@example.test", true);
  struct Case {
    const char* name;
    Status result;
    ErrorKind kind;
    const char* text;
  };
  // The calls run in this order while the array is filled, before the loop looks at a result. The
  // last case gets its conflict only because the three before it left the passkey in place.
  const Case cases[] = {
      {"rename, wrong user", store_->RenamePasskey(other.ID, CredentialFor(0, 1).ID, "Mine"),
       ErrorKind::kNotFound, "passkey not found"},
      {"rename, no such id", store_->RenamePasskey(owner_.ID, {0x99}, "Mine"), ErrorKind::kNotFound,
       "passkey not found"},
      {"remove, wrong user", store_->DeletePasskey(other.ID, CredentialFor(0, 1).ID, false),
       ErrorKind::kNotFound, "passkey not found"},
      {"remove the only one", store_->DeletePasskey(owner_.ID, CredentialFor(0, 1).ID, true),
       ErrorKind::kConflict, "the user's only passkey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().text(), c.text);
    EXPECT_EQ(c.result.error().kind, c.kind);
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM credentials"), "1\n");
  // The refused renames must not leave a name behind either.
  EXPECT_EQ(Psql("SELECT count(*) FROM credential_details"), "0\n");
  // The same removal that met a conflict above succeeds once the last argument is false: that flag
  // alone protects a user's last passkey.
  ASSERT_TRUE(store_->DeletePasskey(owner_.ID, CredentialFor(0, 1).ID, false).has_value());
  EXPECT_EQ(Psql("SELECT count(*) FROM credentials"), "0\n");
}

// Two removals of a user's two passkeys at once, each keeping the last: one of them wins.
TEST_F(StorePasskeysTest, TwoRemovalsAtOnceNeverLeaveTheUserWithNone) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Psql("DELETE FROM credentials");
    Save(1);
    Save(2);
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<Status> results(2);
    std::barrier start(2);
    std::vector<std::thread> removals;
    for (std::uint8_t i = 0; i < 2; ++i) {
      removals.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = store_->DeletePasskey(owner_.ID, CredentialFor(0, i + 1).ID, true);
      });
    }
    for (std::thread& removal : removals) removal.join();
    // Exactly one may succeed: two successes would leave no passkey, two refusals would leave
    // both.
    EXPECT_NE(results[0].has_value(), results[1].has_value());
    for (const Status& result : results) {
      if (!result) {
        EXPECT_EQ(result.error().kind, ErrorKind::kConflict);
      }
    }
    EXPECT_EQ(Psql("SELECT count(*) FROM credentials"), "1\n");
  }
}

TEST_F(StorePasskeysTest, ASignInLinkEnrolsOnceBeforeItExpires) {
  const std::vector<std::uint8_t> hash(32, 0xab);
  const std::vector<std::uint8_t> replaced(32, 0xcd);
  // A user has one link at a time. The second call replaces the first hash and its time, even
  // though 1000 is earlier than 2000.
  ASSERT_TRUE(store_->SetEnrolmentToken(owner_.ID, replaced, 2000).has_value());
  ASSERT_TRUE(store_->SetEnrolmentToken(owner_.ID, hash, 1000).has_value());
  EXPECT_THAT(store_->GetEnrolmentToken(replaced), FailsWith("enrolment token not found"));
  EXPECT_EQ(store_->GetEnrolmentToken(hash).value(), (EnrolmentToken{owner_.ID, 1000, false}));

  struct Case {
    const char* name;
    std::int64_t now;
    Credential credential;
    bool saved;
  };
  const User other = Create("other@example.test", true);
  // All cases use the same link, so their order matters. At 1000 the link has expired, and 999 is
  // the last second it works. The two refusals must not use it up, or the third case would fail.
  // The fourth brings a new credential id, so its refusal comes from the used link and not from a
  // duplicate key.
  const Case cases[] = {
      {"expired", 1000, CredentialFor(owner_.ID, 1), false},
      {"someone else's", 999, CredentialFor(other.ID, 2), false},
      {"in time", 999, CredentialFor(owner_.ID, 3), true},
      {"used already", 999, CredentialFor(owner_.ID, 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status saved = store_->SaveEnrolledCredential(hash, c.now, c.credential);
    if (c.saved) {
      EXPECT_TRUE(saved.has_value()) << saved.error().text();
    } else {
      EXPECT_THAT(saved, FailsWith("enrolment token no longer valid"));
      if (!saved) {
        EXPECT_EQ(saved.error().kind, ErrorKind::kNotFound);
      }
    }
  }
  EXPECT_EQ(store_->GetEnrolmentToken(hash).value(), (EnrolmentToken{owner_.ID, 1000, true}));
  // Only the credential with tag 3 was stored; its id is the bytes 03 01 02 03.
  EXPECT_EQ(Psql("SELECT encode(id, 'hex') FROM credentials"), "03010203\n");

  // A new link for the user makes it usable again.
  ASSERT_TRUE(store_->SetEnrolmentToken(owner_.ID, hash, 3000).has_value());
  EXPECT_EQ(store_->GetEnrolmentToken(hash).value(), (EnrolmentToken{owner_.ID, 3000, false}));
}

}  // namespace
}  // namespace corvane::database::postgres
