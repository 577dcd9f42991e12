// Every time column on each engine read into its own member: each is set behind the store's
// back to a second of its own, so a reader that took one column for another (a passkey's last
// use read from its creation, say) shows another column's second instead of waiting for a
// second to pass.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database/db.h"
#include "store_engines.h"

namespace corvane::database::testing {
namespace {

using namespace std::chrono;

class StoreEnginesTimes : public EngineTest {
 protected:
  // `utc` as "2021-03-04 05:06:07", in each engine's own form for the column.
  void SetTime(std::string_view table, std::string_view column, std::string_view utc) const {
    const std::string set = "UPDATE " + std::string(table) + " SET " + std::string(column) + " = ";
    Exec(set + "'" + std::string(utc) + "'", set + "TIMESTAMPTZ '" + std::string(utc) + "+00'");
  }
};

TEST_P(StoreEnginesTimes, EachTimeIsReadFromItsOwnColumn) {
  const User user = Create("times@example.com");
  const Credential credential = CredentialFor(user.ID, 1);
  ASSERT_TRUE(db_->SaveCredential(credential).has_value());
  ASSERT_TRUE(db_->RecordPasskeyUse(credential.ID).has_value());
  const sys_seconds user_created = sys_days{2021y / March / 4} + 5h + 6min + 7s;
  const sys_seconds credential_created = sys_days{2022y / April / 5} + 6h + 7min + 8s;
  const sys_seconds last_used = sys_days{2023y / May / 6} + 7h + 8min + 9s;
  SetTime("users", "created_at", "2021-03-04 05:06:07");
  SetTime("credentials", "created_at", "2022-04-05 06:07:08");
  SetTime("credential_details", "last_used_at", "2023-05-06 07:08:09");

  const auto passkeys = db_->GetPasskeysByUserID(user.ID);
  ASSERT_TRUE(passkeys.has_value()) << passkeys.error().text();
  ASSERT_EQ(passkeys->size(), 1u);
  const auto credentials = db_->GetCredentialsByUserID(user.ID);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
  ASSERT_EQ(credentials->size(), 1u);
  const struct {
    const char* read;
    std::optional<sys_seconds> got;
    sys_seconds want;
  } cases[] = {
      {"GetUser", db_->GetUser(user.ID).value().CreatedAt, user_created},
      {"GetUserByEmail", db_->GetUserByEmail(user.Email).value().CreatedAt, user_created},
      {"ListUsers", db_->ListUsers().value().at(0).CreatedAt, user_created},
      {"GetCredentialsByUserID", credentials->at(0).CreatedAt, credential_created},
      {"GetPasskeysByUserID's credential", passkeys->at(0).stored.CreatedAt, credential_created},
      {"GetPasskeysByUserID's last use", passkeys->at(0).last_used_at, last_used},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read);
    EXPECT_EQ(c.got, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreEnginesTimes,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

}  // namespace
}  // namespace corvane::database::testing
