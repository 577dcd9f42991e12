// A user's passkeys with their details: names, last use, and the removal that may keep the last.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/db.h"
#include "test_support.h"

namespace corvane::database {
namespace {

using testing::CreateUser;
using testing::CredentialFor;
using testing::OpenDB;
using testing::OpenRaw;
using testing::QueryInt;
using testing::TempDir;

// Ada holds passkeys 1 and 2, Bob passkey 3.
class Passkeys : public ::testing::Test {
 protected:
  // Runs before each test, so every test starts with a new file and may remove passkeys freely.
  void SetUp() override {
    db_ = OpenDB(dir_.File());
    ada_ = CreateUser(*db_, "ada@example.org").ID;
    bob_ = CreateUser(*db_, "bob@example.org").ID;
    // The tags are ints in the list, since the first pair sets the type for all of them, and are
    // narrowed only for the call.
    for (auto [user, tag] : {std::pair{ada_, 1}, {ada_, 2}, {bob_, 3}}) {
      ASSERT_TRUE(db_->SaveCredential(CredentialFor(user, static_cast<std::uint8_t>(tag))));
    }
  }
  // The ID depends on the tag alone, so the user can be left at 0 here and the result still
  // matches what SetUp saved.
  static std::vector<std::uint8_t> ID(std::uint8_t tag) { return CredentialFor(0, tag).ID; }
  // Throws on failure because the ASSERT macros need a function that returns nothing; GoogleTest
  // reports the exception as a failure of the running test.
  std::vector<Passkey> Of(std::int64_t user) const {
    auto passkeys = db_->GetPasskeysByUserID(user);
    if (!passkeys) throw std::runtime_error(passkeys.error().text());
    return *passkeys;
  }

  // Declared before the store so that it is destroyed after it, when the database file has been
  // closed.
  TempDir dir_;
  std::unique_ptr<DB> db_;
  std::int64_t ada_ = 0, bob_ = 0;
};

TEST_F(Passkeys, ListedOldestFirstWithoutDetailsUntilGiven) {
  const auto passkeys = Of(ada_);
  ASSERT_EQ(passkeys.size(), 2u);
  EXPECT_EQ(passkeys[0].stored.ID, ID(1));
  EXPECT_EQ(passkeys[1].stored.ID, ID(2));
  for (const auto& passkey : passkeys) {
    // Details not yet given read as no value, which differs from an empty name or a zero time.
    EXPECT_FALSE(passkey.name.has_value());
    EXPECT_FALSE(passkey.last_used_at.has_value());
    EXPECT_EQ(passkey.stored.AAGUID.size(), 16u);
  }
}

// Covers both orders of renaming and use, because either one may be the first to create the
// details of a passkey, and neither may then overwrite what the other wrote.
TEST_F(Passkeys, RenameAndUseTouchOnlyTheirOwnRow) {
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(2), "Laptop"));
  // The second rename replaces the name and must not fail because details already exist.
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(2), "Old laptop"));
  ASSERT_TRUE(db_->RecordPasskeyUse(ID(2)));
  const auto passkeys = Of(ada_);
  EXPECT_FALSE(passkeys[0].name.has_value());
  EXPECT_FALSE(passkeys[0].last_used_at.has_value());
  EXPECT_EQ(passkeys[1].name, "Old laptop");
  ASSERT_TRUE(passkeys[1].last_used_at.has_value());
  // Both times come from the store, so a last use recorded in another zone or unit would land far
  // beyond a minute after creation.
  EXPECT_LE(*passkeys[1].last_used_at - passkeys[1].stored.CreatedAt, std::chrono::minutes(1));

  // A use after a rename keeps the name, and a rename after a use keeps the time.
  ASSERT_TRUE(db_->RecordPasskeyUse(ID(1)));
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(1), "Phone"));
  EXPECT_EQ(Of(ada_)[0].name, "Phone");
  EXPECT_TRUE(Of(ada_)[0].last_used_at.has_value());
  // An unknown credential's use writes nothing.
  ASSERT_TRUE(db_->RecordPasskeyUse(ID(9)));
  auto raw = OpenRaw(dir_.File());
  // Two rows, one for each of Ada's passkeys: repeated writes reuse the row, and the unknown ID 9
  // added none.
  EXPECT_EQ(QueryInt(*raw, "SELECT COUNT(*) FROM credential_details"), 2);
}

// Another user's passkey is reported just like an unknown one, so the answer does not reveal that
// it exists. Only the rule about the last passkey gives kConflict.
TEST_F(Passkeys, RefusalsForAnotherUsersOrTheLastPasskey) {
  const struct {
    const char* what;
    std::function<Status(const DB&)> op;
    ErrorKind kind;
  } cases[] = {
      {"rename another user's", [&](const DB& db) { return db.RenamePasskey(ada_, ID(3), "x"); },
       ErrorKind::kNotFound},
      {"rename an unknown one", [&](const DB& db) { return db.RenamePasskey(ada_, ID(9), "x"); },
       ErrorKind::kNotFound},
      {"remove another user's", [&](const DB& db) { return db.DeletePasskey(ada_, ID(3), false); },
       ErrorKind::kNotFound},
      {"remove the only one, kept",
       [&](const DB& db) { return db.DeletePasskey(bob_, ID(3), true); }, ErrorKind::kConflict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto done = c.op(*db_);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, c.kind);
  }
  // The counts show that the refusals changed nothing, including for Bob, whose only passkey two
  // of the cases tried to remove.
  EXPECT_EQ(Of(ada_).size(), 2u);
  EXPECT_EQ(Of(bob_).size(), 1u);
  // A refused removal ends its transaction.
  EXPECT_TRUE(testing::FileIsUnlocked(dir_.File()));
}

// Ada goes from two passkeys to one with the flag set, is refused the next removal with kConflict,
// and reaches zero once the flag is false.
TEST_F(Passkeys, RemovalKeepsTheLastOnlyWhenAsked) {
  // Gives the passkey a details row, without which the count of 0 at the end would prove nothing.
  ASSERT_TRUE(db_->RenamePasskey(ada_, ID(1), "Phone"));
  ASSERT_TRUE(db_->DeletePasskey(ada_, ID(1), true));
  EXPECT_EQ(Of(ada_).size(), 1u);
  auto kept = db_->DeletePasskey(ada_, ID(2), true);
  ASSERT_FALSE(kept.has_value());
  EXPECT_EQ(kept.error().kind, ErrorKind::kConflict);
  ASSERT_TRUE(db_->DeletePasskey(ada_, ID(2), false));
  EXPECT_TRUE(Of(ada_).empty());
  // The details went with their credentials.
  auto raw = OpenRaw(dir_.File());
  EXPECT_EQ(QueryInt(*raw, "SELECT COUNT(*) FROM credential_details"), 0);
}

TEST_F(Passkeys, DeletingTheUserDeletesTheDetails) {
  // Renaming creates the details row that the deletion of the user must then take with it.
  ASSERT_TRUE(db_->RenamePasskey(bob_, ID(3), "Key"));
  ASSERT_TRUE(db_->DeleteUser(bob_));
  auto raw = OpenRaw(dir_.File());
  EXPECT_EQ(QueryInt(*raw, "SELECT COUNT(*) FROM credential_details"), 0);
}

}  // namespace
}  // namespace corvane::database
