// The PostgreSQL store's passkey listing on the real server: passkeys made within one second come
// in the order they were saved, as SQLite's row order gives them, not by credential id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../test_support.h"
#include "store_fixture.h"

namespace corvane::database::postgres {
namespace {

using database::testing::CredentialFor;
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
  Save(2);
  Save(1);
  ASSERT_TRUE(store_->RenamePasskey(owner_.ID, CredentialFor(0, 2).ID, "Laptop").has_value());
  ASSERT_TRUE(store_->RenamePasskey(owner_.ID, CredentialFor(0, 2).ID, "Old laptop").has_value());
  ASSERT_TRUE(store_->RecordPasskeyUse(CredentialFor(0, 1).ID).has_value());
  EXPECT_TRUE(store_->RecordPasskeyUse({0xee}).has_value());

  const auto passkeys = store_->GetPasskeysByUserID(owner_.ID);
  ASSERT_TRUE(passkeys.has_value()) << passkeys.error().text();
  ASSERT_EQ(passkeys->size(), 2u);
  // Made within one second: in the order saved, though 2 sorts after 1.
  EXPECT_EQ((*passkeys)[0].stored.ID, CredentialFor(0, 2).ID);
  EXPECT_EQ((*passkeys)[0].name, "Old laptop");
  EXPECT_EQ((*passkeys)[0].last_used_at, std::nullopt);
  EXPECT_EQ((*passkeys)[1].stored.ID, CredentialFor(0, 1).ID);
  EXPECT_EQ((*passkeys)[1].name, std::nullopt);
  ASSERT_TRUE((*passkeys)[1].last_used_at.has_value());
  EXPECT_GE(*(*passkeys)[1].last_used_at, (*passkeys)[1].stored.CreatedAt);
  const auto credentials = store_->GetCredentialsByUserID(owner_.ID);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
  ASSERT_EQ(credentials->size(), 2u);
  EXPECT_EQ((*credentials)[0].ID, CredentialFor(0, 2).ID);
  EXPECT_EQ((*credentials)[1].ID, CredentialFor(0, 1).ID);
}

}  // namespace
}  // namespace corvane::database::postgres
