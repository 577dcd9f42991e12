// Sign-in link tokens in the store: one per user, replaced whole, and taken at most once,
// together with the credential it enrols or not at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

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

// Makes a stand-alone 32-byte value from the tag, with nothing actually hashed. Equal tags give
// the same token and different tags give different ones.
std::array<std::uint8_t, 32> Hash(std::uint8_t tag) {
  std::array<std::uint8_t, 32> hash{};
  hash.fill(tag);
  return hash;
}

// Follows one user through two links. The first is used up before the second is set, so the test
// can tell a full replacement from one that changes the hash and expiry but keeps the used mark.
TEST(EnrolmentTokens, ANewLinkReplacesTheLastOneWhole) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "a@example.com");
  ASSERT_TRUE(db->SetEnrolmentToken(user.ID, Hash(1), 1000).has_value());
  // The time 10 lies before the expiry of 1000, so the token is taken and its used mark becomes
  // true.
  ASSERT_TRUE(db->SaveEnrolledCredential(Hash(1), 10, CredentialFor(user.ID, 1)).has_value());
  EXPECT_EQ(db->GetEnrolmentToken(Hash(1)).value(), (EnrolmentToken{user.ID, 1000, true}));

  ASSERT_TRUE(db->SetEnrolmentToken(user.ID, Hash(2), 2000).has_value());
  // The old hash is no longer found at all, not merely reported as used or expired.
  EXPECT_EQ(db->GetEnrolmentToken(Hash(1)).error().kind, ErrorKind::kNotFound);
  EXPECT_EQ(db->GetEnrolmentToken(Hash(2)).value(), (EnrolmentToken{user.ID, 2000, false}));

  // A token belongs to its user's row: deleting the user takes it along.
  ASSERT_TRUE(db->DeleteUser(user.ID).has_value());
  EXPECT_EQ(db->GetEnrolmentToken(Hash(2)).error().kind, ErrorKind::kNotFound);
}

// Every refusal gives the same kind, kNotFound, so the caller cannot tell the reasons apart. Each
// case uses its own file and checks that neither the credentials nor the token changed.
TEST(EnrolmentTokens, ATokenThatCannotBeTakenStoresNothing) {
  const struct {
    const char* name;
    std::uint8_t hash;
    // Compared with the expiry of 1000 set below. The bound is exclusive: a token is still good at
    // 10, but at exactly 1000 it has expired.
    std::int64_t now;
    bool other_user;
    bool used_before;
    ErrorKind want;
  } cases[] = {
      {"unknown token", 9, 10, false, false, ErrorKind::kNotFound},
      {"expired at its last second", 1, 1000, false, false, ErrorKind::kNotFound},
      {"used already", 1, 10, false, true, ErrorKind::kNotFound},
      {"another user's credential", 1, 10, true, false, ErrorKind::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const auto db = OpenDB(dir.File());
    const User user = CreateUser(*db, "a@example.com");
    const User other = CreateUser(*db, "b@example.com");
    ASSERT_TRUE(db->SetEnrolmentToken(user.ID, Hash(1), 1000).has_value());
    // The earlier use enrols tag 7 while the attempt below uses tag 1, so the refusal comes from
    // the used token and not from a duplicate credential ID.
    if (c.used_before) {
      ASSERT_TRUE(db->SaveEnrolledCredential(Hash(1), 5, CredentialFor(user.ID, 7)).has_value());
    }
    // The count is 1 if the token was used before and 0 otherwise, so it is measured rather than
    // assumed.
    const auto before = QueryInt(*OpenRaw(dir.File()), "SELECT count(*) FROM credentials");
    const auto saved = db->SaveEnrolledCredential(
        Hash(c.hash), c.now, CredentialFor(c.other_user ? other.ID : user.ID, 1));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind, c.want);
    EXPECT_EQ(QueryInt(*OpenRaw(dir.File()), "SELECT count(*) FROM credentials"), before);
    // A refused attempt must not use up the token, so it has the same mark as before, even when
    // the attempt named a different hash.
    EXPECT_EQ(db->GetEnrolmentToken(Hash(1)).value().Used, c.used_before);
  }
}

// Taking the token and storing the credential succeed or fail together. If the mark survived a
// failed insert, the user would have a spent link and no credential.
TEST(EnrolmentTokens, AFailedCredentialWriteLeavesTheTokenUnused) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "a@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(user.ID, 1)).has_value());
  ASSERT_TRUE(db->SetEnrolmentToken(user.ID, Hash(1), 1000).has_value());
  // The token is valid here, at 10 against 1000; only the credential ID, already saved above,
  // makes the call fail.
  const auto saved = db->SaveEnrolledCredential(Hash(1), 10, CredentialFor(user.ID, 1));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, ErrorKind::kConflict);
  EXPECT_FALSE(db->GetEnrolmentToken(Hash(1)).value().Used);
}

}  // namespace
}  // namespace corvane::database
