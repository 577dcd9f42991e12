// Which kind each store failure carries, from real failures on real files, and that the
// text beside the kind is SQLite's own, as the log has always shown it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "database/db.h"
#include "test_support.h"

namespace corvane::database {
namespace {

using testing::CreateUser;
using testing::CredentialFor;
using testing::ExecRaw;
using testing::FailureOf;
using testing::OpenDB;
using testing::OpenRaw;
using testing::TempDir;

// Every failing operation leaves the store as it was, so the cases share one file.
TEST(StoreErrorKind, EachFailureHasItsKindAndUnchangedText) {
  const TempDir dir;
  const std::string path = dir.File();
  const auto db = OpenDB(path);
  const User taken = CreateUser(*db, "taken@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(taken.ID, 1)).has_value());

  using Operation = std::function<std::optional<Error>()>;
  auto enrolment = [&](const char* email, Credential credential) -> std::optional<Error> {
    auto created = db->CreateUserWithCredential(email, "X", false, std::move(credential));
    if (created) return std::nullopt;
    return created.error().error;
  };
  const struct {
    const char* name;
    Operation run;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"address taken",
       [&] { return FailureOf(db->CreateUserWithApproval("taken@example.com", "Y", true)); },
       ErrorKind::kConflict, "constraint failed: UNIQUE constraint failed: users.email (2067)"},
      {"address taken at enrolment",
       [&] { return enrolment("taken@example.com", CredentialFor(0, 2)); }, ErrorKind::kConflict,
       "constraint failed: UNIQUE constraint failed: users.email (2067)"},
      {"credential id taken",
       [&] { return FailureOf(db->SaveCredential(CredentialFor(taken.ID, 1))); },
       ErrorKind::kConflict, "constraint failed: UNIQUE constraint failed: credentials.id (1555)"},
      {"credential id taken at enrolment",
       [&] { return enrolment("new@example.com", CredentialFor(0, 1)); }, ErrorKind::kConflict,
       "constraint failed: UNIQUE constraint failed: credentials.id (1555)"},
      // A constraint that is no duplicate is no conflict.
      {"credential of no user",
       [&] { return FailureOf(db->SaveCredential(CredentialFor(taken.ID + 1, 3))); },
       ErrorKind::kInternal, "constraint failed: FOREIGN KEY constraint failed (787)"},
      {"missing user by id", [&] { return FailureOf(db->GetUser(taken.ID + 1)); },
       ErrorKind::kNotFound, "user not found"},
      {"missing user by address",
       [&] { return FailureOf(db->GetUserByEmail("nobody@example.com")); }, ErrorKind::kNotFound,
       "user not found"},
      // Another connection holds the write lock until the busy timeout runs out.
      {"file locked by another connection",
       [&] {
         auto holder = OpenRaw(path);
         ExecRaw(*holder, "BEGIN EXCLUSIVE");
         auto failure = FailureOf(db->ApproveUser(taken.ID));
         ExecRaw(*holder, "ROLLBACK");
         return failure;
       },
       ErrorKind::kBusy, "database is locked (5) (SQLITE_BUSY)"},
      // SQLITE_LOCKED: the connection's own unfinished read keeps the table from being dropped.
      {"table locked by an open read",
       [&]() -> std::optional<Error> {
         auto connection = OpenRaw(path);
         auto reading = connection->Prepare("SELECT id FROM users");
         if (!reading || !reading->Step()) return std::nullopt;
         return FailureOf(connection->Exec("DROP TABLE credentials"));
       },
       ErrorKind::kBusy, "database table is locked (6)"},
      {"stored value without a conversion",
       [&] {
         ExecRaw(*OpenRaw(path), "UPDATE users SET approved = 2");
         auto failure = FailureOf(db->GetUser(taken.ID));
         ExecRaw(*OpenRaw(path), "UPDATE users SET approved = 0");
         return failure;
       },
       ErrorKind::kInternal, "column approved: boolean value 2 is not 0 or 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = c.run();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, c.kind);
    EXPECT_EQ(failure->text(), c.text);
  }
  EXPECT_EQ(db->ListUsers().value(), std::vector<User>{taken});
}

}  // namespace
}  // namespace corvane::database
