// The store's users, credentials, revocations and groups on each engine through DB: records
// read back as written, the failure kinds (and each engine's text), both-or-neither writes,
// and what a deletion takes with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database/db.h"
#include "json/writer.h"
#include "store_engines.h"

namespace corvane::database::testing {
namespace {

using namespace std::chrono;
using Step = EnrolmentFailure::Step;
using test_support::FailsWith;
using test_support::ScopedTimeZone;

// The SQLite text comes first and the PostgreSQL text second, each ending in the engine's own
// code: an extended result code for SQLite, a SQLSTATE for PostgreSQL.
constexpr EngineTexts kAddressTaken = {
    "constraint failed: UNIQUE constraint failed: users.email (2067)",
    "duplicate key value violates unique constraint \"users_email_key\" (23505)"};
// The credential id is the primary key, for which SQLite has another code than for a unique
// column: 1555 here against 2067 above. PostgreSQL gives 23505 for both. All of them have to come
// out as a conflict.
constexpr EngineTexts kCredentialTaken = {
    "constraint failed: UNIQUE constraint failed: credentials.id (1555)",
    "duplicate key value violates unique constraint \"credentials_pkey\" (23505)"};
// SQLite does not say which foreign key failed, while PostgreSQL names the table and the
// constraint.
constexpr EngineTexts kNoSuchUser = {
    "constraint failed: FOREIGN KEY constraint failed (787)",
    "insert or update on table \"credentials\" violates foreign key constraint "
    "\"credentials_user_id_fkey\" (23503)"};

// A result's failure with its value dropped, so results of any type share one table.
template <typename T>
Status Outcome(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}
// An enrolment failure wraps the store's error together with the step that failed, so the error is
// taken from inside it and the step is dropped.
Status Outcome(const std::expected<User, EnrolmentFailure>& result) {
  if (!result) return std::unexpected(result.error().error);
  return {};
}

// Whole seconds since the epoch, rounded down, the unit the tests use for revocation times and
// challenge expiries.
std::int64_t NowSeconds() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class StoreEngines : public EngineTest {};

TEST_P(StoreEngines, UsersReadBackAsWritten) {
  const struct {
    const char* email;
    const char* name;
    bool approved;
  } cases[] = {
      {"admin@example.com", "Admin", true},
      {"new@example.com", "J\xc3\xbcrgen \xc3\x96tzi", false},
      {"quote'\"@example.com", "Robert'); DROP TABLE users;--", false},
      {"", "", false},
  };
  // Ids count up from 1, which holds only because each test starts on an empty store.
  std::int64_t want_id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    // The bounds are widened to whole seconds because the stored time may have lost its fraction:
    // a user created at 10.4 and stored as 10 would otherwise seem older than the call.
    const auto before = floor<seconds>(system_clock::now());
    const auto user = db_->CreateUserWithApproval(c.email, c.name, c.approved);
    const auto after = ceil<seconds>(system_clock::now());
    ASSERT_TRUE(user.has_value()) << user.error().text();
    EXPECT_EQ(user->ID, want_id++);
    EXPECT_EQ(user->Email, c.email);
    EXPECT_EQ(user->DisplayName, c.name);
    EXPECT_EQ(user->Approved, c.approved);
    EXPECT_GE(user->CreatedAt, before);
    EXPECT_LE(user->CreatedAt, after);
    // Both lookups must return the same record that the creation returned, including the time, so
    // nothing is lost or rounded between the write and the read.
    EXPECT_EQ(db_->GetUser(user->ID), *user);
    EXPECT_EQ(db_->GetUserByEmail(c.email), *user);
  }
  EXPECT_EQ(db_->ListUsers().value().size(), std::size(cases));
}

TEST_P(StoreEngines, EmailsAreComparedByteForByte) {
  // The addresses differ only in the case of letters or in a space at either end. Each has to be
  // accepted as a user of its own, so the unique constraint may not fold case or trim.
  const char* const emails[] = {"a@example.com", "A@example.com", "a@EXAMPLE.com", " a@example.com",
                                "a@example.com "};
  std::vector<User> users;
  for (const char* email : emails) {
    SCOPED_TRACE(email);
    users.push_back(Create(email));
  }
  // Looked up only once all five exist, so a lookup that ignored case or spaces could return the
  // wrong user and be noticed.
  for (const User& user : users) {
    SCOPED_TRACE(user.Email);
    EXPECT_EQ(db_->GetUserByEmail(user.Email), user);
  }
  // No stored address has exactly these letters, though a comparison without case would match
  // several.
  const auto missing = db_->GetUserByEmail("A@EXAMPLE.COM");
  EXPECT_THAT(missing, FailsWith("user not found"));
  if (!missing) {
    EXPECT_EQ(missing.error().kind, ErrorKind::kNotFound);
  }
}

// Every failing operation leaves the store as it was, so the cases share one store.
TEST_P(StoreEngines, FailuresCarryTheStoresKinds) {
  const User owner = Create("owner@example.com");
  ASSERT_TRUE(db_->SaveCredential(CredentialFor(owner.ID, 1)).has_value());
  // An empty id is stored like any other value: the first save succeeds and the second is a
  // duplicate.
  Credential empty_id = CredentialFor(owner.ID, 2);
  empty_id.ID.clear();
  ASSERT_TRUE(db_->SaveCredential(empty_id).has_value());
  // The operations run while this table is being built, in the order written, so the loop below
  // only inspects results that are already there. Each must therefore be a failure that leaves
  // nothing for the next to trip over.
  const struct {
    const char* name;
    Status result;
    ErrorKind kind;
    EngineTexts text;
  } cases[] = {
      {"same address", Outcome(db_->CreateUserWithApproval("owner@example.com", "X", true)),
       ErrorKind::kConflict, kAddressTaken},
      {"same address at enrolment",
       Outcome(db_->CreateUserWithCredential("owner@example.com", "X", false, CredentialFor(0, 3))),
       ErrorKind::kConflict, kAddressTaken},
      {"same credential id", db_->SaveCredential(CredentialFor(owner.ID, 1)), ErrorKind::kConflict,
       kCredentialTaken},
      {"same empty credential id", db_->SaveCredential(empty_id), ErrorKind::kConflict,
       kCredentialTaken},
      {"same credential id at enrolment",
       Outcome(db_->CreateUserWithCredential("new@example.com", "X", false, CredentialFor(0, 1))),
       ErrorKind::kConflict, kCredentialTaken},
      // A constraint that is no duplicate is no conflict.
      {"credential of no user", db_->SaveCredential(CredentialFor(owner.ID + 1, 4)),
       ErrorKind::kInternal, kNoSuchUser},
      {"credential of a negative user", db_->SaveCredential(CredentialFor(-1, 5)),
       ErrorKind::kInternal, kNoSuchUser},
      {"no user by address",
       Outcome(db_->GetUserByEmail("nobody@example.com")),
       ErrorKind::kNotFound,
       {"user not found", "user not found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal, because the lines after it read the error.
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind, c.kind);
    EXPECT_EQ(c.result.error().text(), Text(c.text));
  }
  // Zero, a negative, the next free id and both ends of the 64-bit range must be plain misses, not
  // conversion or range errors.
  const std::int64_t ids[] = {0, -1, owner.ID + 1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t id : ids) {
    SCOPED_TRACE(id);
    const auto user = db_->GetUser(id);
    EXPECT_THAT(user, FailsWith("user not found"));
    if (!user) {
      EXPECT_EQ(user.error().kind, ErrorKind::kNotFound);
    }
  }
  EXPECT_EQ(db_->ListUsers().value(), std::vector<User>{owner});
  // The two are tag 1 and the empty id, both saved before the failures. The enrolment that failed
  // on its credential left no user either, as the list above shows.
  EXPECT_EQ(Count("credentials"), 2);
  EXPECT_TRUE(NothingHeld());
}

// Whatever fails, nothing of the attempt stays behind and the next attempt can succeed.
TEST_P(StoreEngines, AUserWithCredentialIsBothOrNeither) {
  // The user does not exist yet, so the credential carries 0 and the store puts in the new user's
  // id.
  Credential credential = CredentialFor(0, 1);
  // 4294967295 does not fit a signed 32-bit column, so this fails if the store narrows the count.
  credential.SignCount = std::numeric_limits<std::uint32_t>::max();
  credential.CloneWarning = true;
  credential.AAGUID.clear();
  const auto created =
      db_->CreateUserWithCredential("owner@example.com", "N\xc3\xa9w", true, credential);
  ASSERT_TRUE(created.has_value()) << created.error().error.text();
  EXPECT_EQ(created->Email, "owner@example.com");
  EXPECT_EQ(created->DisplayName, "N\xc3\xa9w");
  EXPECT_TRUE(created->Approved);
  EXPECT_EQ(db_->GetUser(created->ID), *created);
  const auto credentials = db_->GetCredentialsByUserID(created->ID);
  ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
  ASSERT_EQ(credentials->size(), 1u);
  // The user id and creation time are decided by the store. They are copied in so that the
  // comparison covers every other field at once.
  credential.UserID = created->ID;
  credential.CreatedAt = (*credentials)[0].CreatedAt;
  EXPECT_EQ((*credentials)[0], credential);
  EXPECT_GE((*credentials)[0].CreatedAt, created->CreatedAt);

  // The two cases fail at different writes. With the address taken, the user cannot be inserted;
  // with the credential taken, the address is free and it is the credential insert that fails, so
  // the user must be rolled back.
  const struct {
    const char* name;
    const char* email;
    Credential credential;
    Step step;
    EngineTexts text;
  } cases[] = {
      {"address taken", "owner@example.com", CredentialFor(0, 2), Step::kUser, kAddressTaken},
      {"credential taken", "thief@example.com", CredentialFor(0, 1), Step::kCredential,
       kCredentialTaken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failed = db_->CreateUserWithCredential(c.email, "X", false, c.credential);
    ASSERT_FALSE(failed.has_value());
    // The step tells the caller which of the two was taken, which the kind cannot, being a
    // conflict both times.
    EXPECT_EQ(failed.error().step, c.step);
    EXPECT_EQ(failed.error().error.kind, ErrorKind::kConflict);
    EXPECT_EQ(failed.error().error.text(), Text(c.text));
    EXPECT_EQ(Count("users"), 1);
    EXPECT_EQ(Count("credentials"), 1);
  }
  EXPECT_TRUE(NothingHeld());
  // The address of the rolled-back attempt is free again. Had its user stayed, this would fail as
  // a duplicate.
  EXPECT_TRUE(db_->CreateUserWithCredential("thief@example.com", "X", false, CredentialFor(0, 3))
                  .has_value());
}

TEST_P(StoreEngines, CredentialsReadBackAsWritten) {
  const User user = Create("keys@example.com");
  // Builds a credential for this user, applies one change and returns it, so each case differs
  // from the typical one only in what its name says and in its tag.
  auto with = [&](std::uint8_t tag, auto change) {
    Credential credential = CredentialFor(user.ID, tag);
    change(credential);
    return credential;
  };
  const struct {
    const char* name;
    Credential credential;
  } cases[] = {
      {"typical", CredentialFor(user.ID, 1)},
      {"largest sign count", with(2, [](Credential& c) { c.SignCount = 4294967295u; })},
      {"zero sign count", with(3, [](Credential& c) { c.SignCount = 0; })},
      {"clone warning set", with(4, [](Credential& c) { c.CloneWarning = true; })},
      {"no aaguid", with(5, [](Credential& c) { c.AAGUID.clear(); })},
      {"every byte value", with(6,
                                [](Credential& c) {
                                  c.PublicKey.clear();
                                  // The counter is an int because a byte would wrap from 255 to 0
                                  // and never reach 256. Storing all the values in order shows any
                                  // that a text conversion would alter or cut off at a zero.
                                  for (int b = 0; b < 256; ++b)
                                    c.PublicKey.push_back(static_cast<std::uint8_t>(b));
                                  // An id starting with zero bytes would be read as empty by code
                                  // that stops at the first zero.
                                  c.ID = {0x00, 0x00, 0xff};
                                })},
      {"other attestation", with(7, [](Credential& c) { c.AttestationType = "self"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->SaveCredential(c.credential).has_value());
  }
  // Taken after the saves and before the read, so the stored times lie at or just before it. The
  // window below allows a minute back and a second forward.
  const auto before = floor<seconds>(system_clock::now());
  const auto stored = db_->GetCredentialsByUserID(user.ID);
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  ASSERT_EQ(stored->size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Found by id because this test makes no claim about the order of the list.
    const auto it = std::ranges::find(*stored, c.credential.ID, &Credential::ID);
    ASSERT_NE(it, stored->end());
    Credential want = c.credential;
    // The case has no creation time of its own; taking the stored one leaves the comparison to the
    // fields that were given.
    want.CreatedAt = it->CreatedAt;
    EXPECT_EQ(*it, want);
    EXPECT_LE(it->CreatedAt, before + 1s);
    EXPECT_GE(it->CreatedAt, before - 60s);
  }
  EXPECT_TRUE(db_->GetCredentialsByUserID(user.ID + 1).value().empty());
}

TEST_P(StoreEngines, SignCountUpdatesTouchOnlyTheirCredential) {
  const User user = Create("counter@example.com");
  const Credential one = CredentialFor(user.ID, 1);
  const Credential two = CredentialFor(user.ID, 2);
  ASSERT_TRUE(db_->SaveCredential(one).has_value());
  ASSERT_TRUE(db_->SaveCredential(two).has_value());
  // The order goes from the largest value down to 0 and up again, so the store must write what it
  // is given and not insist on a rising count.
  const std::uint32_t counts[] = {4294967295u, 0, 12345};
  for (const std::uint32_t count : counts) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(db_->UpdateCredentialSignCount(one.ID, count).has_value());
    const std::vector<Credential> credentials = db_->GetCredentialsByUserID(user.ID).value();
    ASSERT_EQ(credentials.size(), 2u);
    for (const Credential& stored : credentials) {
      // The other credential keeps its first count through all three updates.
      EXPECT_EQ(stored.SignCount, stored.ID == one.ID ? count : two.SignCount);
    }
  }
  // No such credential: nothing changes, and that is no error.
  EXPECT_TRUE(db_->UpdateCredentialSignCount({0xde, 0xad}, 1).has_value());
  // An empty id matches no row here and must not be taken as matching every row.
  EXPECT_TRUE(db_->UpdateCredentialSignCount({}, 1).has_value());
}

TEST_P(StoreEngines, ApprovingSetsTheFlagAndMissingIdsChangeNothing) {
  const User user = Create("waiting@example.com");
  // The negated id catches a sign dropped on the way to the database, and the ends of the range
  // catch an overflow.
  const std::int64_t missing[] = {0,
                                  -1,
                                  -user.ID,
                                  user.ID + 1,
                                  std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()};
  for (const std::int64_t id : missing) {
    SCOPED_TRACE(id);
    // Approving or deleting a user who does not exist succeeds and changes nothing, so callers
    // cannot learn from the result whether the user was there.
    EXPECT_TRUE(db_->ApproveUser(id).has_value());
    EXPECT_TRUE(db_->DeleteUser(id).has_value());
    EXPECT_EQ(db_->ListUsers().value(), std::vector<User>{user});
  }
  // None of the deletions above found a user, so none may leave a revocation.
  EXPECT_TRUE(db_->ListRevocations().value().empty());
  ASSERT_TRUE(db_->ApproveUser(user.ID).has_value());
  // Comparing with a copy that differs only in the flag shows that approving touches no other
  // field.
  User approved = user;
  approved.Approved = true;
  EXPECT_EQ(db_->GetUser(user.ID), approved);
  // Approving twice succeeds and gives the same record.
  ASSERT_TRUE(db_->ApproveUser(user.ID).has_value());
  EXPECT_EQ(db_->GetUser(user.ID), approved);
}

TEST_P(StoreEngines, IdsAreNeverHandedOutTwice) {
  EXPECT_EQ(Create("1@example.com").ID, 1);
  EXPECT_EQ(Create("2@example.com").ID, 2);
  const User third = Create("3@example.com");
  EXPECT_EQ(third.ID, 3);
  // The highest id is the one a simple "largest plus one" would hand out again. Revocations stay
  // under the id of a deleted user, so a new user given that id would inherit them.
  ASSERT_TRUE(db_->DeleteUser(third.ID).has_value());
  EXPECT_EQ(Create("3@example.com").ID, 4);
  const std::vector<User> all = db_->ListUsers().value();
  // With the table empty the count still goes on: 1 to 4 were given out, so the next is 5.
  for (const User& user : all) ASSERT_TRUE(db_->DeleteUser(user.ID).has_value());
  EXPECT_EQ(Create("again@example.com").ID, 5);
}

// Times written by each engine's own SQL read back as the same instants, newest first, and
// neither the process's zone nor the database's moves them.
TEST_P(StoreEngines, ListingIsNewestFirstAndTimesAreUTC) {
  EXPECT_TRUE(db_->ListUsers().value().empty());
  // Created in the order middle, oldest, newest, so neither the order of ids nor its reverse gives
  // the expected list.
  const struct {
    const char* email;
    const char* written;
    sys_seconds instant;
  } users[] = {
      {"mid@x", "2024-05-17 08:03:09", sys_days{2024y / May / 17} + 8h + 3min + 9s},
      {"old@x", "2023-01-01 00:00:00", sys_days{2023y / January / 1}},
      {"new@x", "2025-12-31 23:59:59", sys_days{2025y / December / 31} + 23h + 59min + 59s},
  };
  for (const auto& user : users) {
    Create(user.email, true);
    // Overwrites the creation time with SQL text, so the instant expected is known exactly and
    // does not depend on the store's clock.
    SetCreatedAt(user.email, user.written);
  }
  std::vector<std::string> order;
  const std::vector<User> listed = db_->ListUsers().value();
  for (const User& user : listed) order.push_back(user.Email);
  EXPECT_EQ(order, (std::vector<std::string>{"new@x", "mid@x", "old@x"}));

  // POSIX zone strings count west of Greenwich as positive: KIR-14 is 14 hours ahead of UTC, HST10
  // is 10 hours behind, and NPT-5:45 is ahead by a part of an hour too.
  const char* const zones[] = {"KIR-14", "HST10", "NPT-5:45", "UTC0"};
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    const ScopedTimeZone tz(zone);
    if (IsPostgres()) {
      // SQLite has no such setting, so only PostgreSQL gets a statement. It applies to sessions
      // begun afterwards, which is why a new handle is opened below instead of using db_.
      Exec("", "ALTER DATABASE " + database_ + " SET timezone = '" + zone + "'");
    }
    const auto db = Open();
    for (const auto& user : users) {
      SCOPED_TRACE(user.email);
      EXPECT_EQ(db->GetUserByEmail(user.email).value().CreatedAt, user.instant);
    }
    // The JSON must show the same UTC time in every zone. The id is 1 because this user was the
    // first created.
    EXPECT_EQ(json::Marshal(ToJSON(db->GetUserByEmail("mid@x").value())).value(),
              R"({"id":1,"email":"mid@x","display_name":"Someone","approved":true,)"
              R"("created_at":"2024-05-17T08:03:09Z"})");
    const auto before = floor<seconds>(system_clock::now());
    // The zone is part of the address, since a repeated address would be refused in the second
    // round.
    const User fresh = CreateUser(*db, std::string("fresh-") + zone + "@x");
    const auto after = ceil<seconds>(system_clock::now());
    // A zone applied anywhere would move the instant by hours, far outside this window.
    EXPECT_GE(fresh.CreatedAt, before - 60s);
    EXPECT_LE(fresh.CreatedAt, after + 60s);
  }
}

TEST_P(StoreEngines, DeletingAUserTakesItsRowsAndRevokesItsSessions) {
  // One user has rows in each table and the other keeps a few of the same kind, so a deletion that
  // took too much would show as well as one that took too little.
  const User gone = Create("gone@example.com");
  const User kept = Create("kept@example.com");
  for (auto [user, tag] : {std::pair{gone.ID, 1}, {gone.ID, 2}, {kept.ID, 3}}) {
    ASSERT_TRUE(db_->SaveCredential(CredentialFor(user, static_cast<std::uint8_t>(tag))));
  }
  ASSERT_TRUE(db_->RenamePasskey(gone.ID, CredentialFor(0, 1).ID, "Phone"));
  ASSERT_TRUE(db_->RecordPasskeyUse(CredentialFor(0, 2).ID));
  ASSERT_TRUE(db_->RenamePasskey(kept.ID, CredentialFor(0, 3).ID, "Key"));
  // The repeated group is stored once, and the result is true because the user exists.
  ASSERT_EQ(db_->SetUserGroups(gone.ID, {"ops", "dev", "ops"}), true);
  ASSERT_EQ(db_->SetUserGroups(kept.ID, {"dev"}), true);
  const std::vector<std::uint8_t> token(32, 0xab);
  ASSERT_TRUE(db_->SetEnrolmentToken(gone.ID, token, 1000));
  // A revocation is already in place at 2000 when the deletion below asks for 1000.
  ASSERT_EQ(db_->RevokeSessions(gone.ID, 2000), true);

  // An earlier time than the revocation's never moves it back.
  ASSERT_TRUE(db_->DeleteUser(gone.ID, 1000).has_value());
  EXPECT_THAT(db_->GetUser(gone.ID), FailsWith("user not found"));
  EXPECT_TRUE(db_->GetCredentialsByUserID(gone.ID).value().empty());
  const auto remaining = db_->GetCredentialsByUserID(kept.ID).value();
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining[0].ID, CredentialFor(0, 3).ID);
  EXPECT_EQ(Count("credentials"), 1);
  // Three passkeys had details. The two of the deleted user went with them, and the name of the
  // other user's key stays.
  EXPECT_EQ(Count("credential_details"), 1);
  EXPECT_EQ(db_->GetEnrolmentToken(token).error().kind, ErrorKind::kNotFound);
  // Both users were in "dev", and only the membership of the one deleted is gone.
  EXPECT_EQ(db_->ListGroupMemberships().value(), (std::vector<GroupMembership>{{kept.ID, "dev"}}));
  EXPECT_EQ(db_->ListRevocations().value(), (std::vector<Revocation>{{gone.ID, 2000}}));

  // Without a time given, the current second.
  const std::int64_t before = NowSeconds();
  ASSERT_TRUE(db_->DeleteUser(kept.ID).has_value());
  const std::int64_t after = NowSeconds();
  const auto revocations = db_->ListRevocations().value();
  ASSERT_EQ(revocations.size(), 2u);
  // The second entry belongs to the user deleted just now, after the one of the first deletion.
  EXPECT_EQ(revocations[1].user_id, kept.ID);
  EXPECT_GE(revocations[1].not_before, before);
  EXPECT_LE(revocations[1].not_before, after);
  EXPECT_EQ(Count("credential_details"), 0);
  EXPECT_EQ(Count("user_groups"), 0);

  // Neither a deleted nor an unknown user gets a revocation now.
  EXPECT_EQ(db_->RevokeSessions(kept.ID, after + 100), false);
  ASSERT_TRUE(db_->DeleteUser(kept.ID + 50, 5000).has_value());
  EXPECT_EQ(db_->ListRevocations().value(), revocations);
}

// A deletion the database refuses after the revocation was written takes the revocation
// back with it.
TEST_P(StoreEngines, ARefusedDeletionRevokesNothing) {
  const User user = Create("kept@example.com");
  // The first script is for SQLite and the second for PostgreSQL, which needs a function for its
  // trigger. It fires only when a row of users is deleted, so the other writes of the deletion go
  // through first and there is something to undo.
  Exec(
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON users "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END",
      "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN RAISE EXCEPTION 'refused'; END$$;"
      "CREATE TRIGGER refuse_delete BEFORE DELETE ON users FOR EACH ROW EXECUTE FUNCTION refuse()");
  const auto refused = db_->DeleteUser(user.ID, 5000);
  // The message raised by the trigger comes through with the engine's code, 1811 for a SQLite
  // trigger and P0001 for an exception raised in PostgreSQL.
  EXPECT_THAT(refused, FailsWith(Text({"constraint failed: refused (1811)", "refused (P0001)"})));
  EXPECT_TRUE(db_->ListRevocations().value().empty());
  EXPECT_EQ(db_->GetUser(user.ID), user);
  EXPECT_TRUE(NothingHeld());
}

TEST_P(StoreEngines, RevocationsOnlyForExistingUsersAndTimeOnlyMovesForward) {
  const User ada = Create("ada@example.com");
  const User bob = Create("bob@example.com");
  // The steps run in order on one store, so each expected list includes what the earlier steps
  // wrote. Ada's time goes 1000, then 2000, and stays at 2000 when 1500 is asked for.
  const struct {
    const char* name;
    std::int64_t user_id;
    std::int64_t not_before;
    bool found;
    std::vector<Revocation> after;
  } steps[] = {
      {"unknown user writes nothing", bob.ID + 100, 500, false, {}},
      {"first revocation", ada.ID, 1000, true, {{ada.ID, 1000}}},
      {"a later one moves the time on", ada.ID, 2000, true, {{ada.ID, 2000}}},
      {"an earlier one never moves it back", ada.ID, 1500, true, {{ada.ID, 2000}}},
      {"another user", bob.ID, 1200, true, {{ada.ID, 2000}, {bob.ID, 1200}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto revoked = db_->RevokeSessions(step.user_id, step.not_before);
    ASSERT_TRUE(revoked.has_value()) << revoked.error().text();
    // An unknown user is reported by a false value and not by an error. The earlier time for Ada
    // still gives true, as it tells whether the user exists and not whether the time moved.
    EXPECT_EQ(*revoked, step.found);
    EXPECT_EQ(db_->ListRevocations().value(), step.after);
  }
}

// Ages count back from the store's clock; the test's clock is the store's here, to the second.
TEST_P(StoreEngines, PruneDropsOnlyOldRowsOfDeletedUsers) {
  // Read once, so that all the ages below are relative to the same second.
  const std::int64_t now = NowSeconds();
  const User live = Create("live@example.com");
  const User old_gone = Create("old@example.com");
  const User new_gone = Create("new@example.com");
  ASSERT_TRUE(db_->RevokeSessions(live.ID, now - 1000).has_value());
  ASSERT_TRUE(db_->DeleteUser(old_gone.ID, now - 1000).has_value());
  ASSERT_TRUE(db_->DeleteUser(new_gone.ID, now - 100).has_value());
  // Of the rows older than 500 seconds, only that of the deleted user goes. The live user's is as
  // old, 1000 seconds, but stays; the other deleted user's is 100 seconds old and too young.
  ASSERT_TRUE(db_->PruneRevocations(500).has_value());
  EXPECT_EQ(db_->ListRevocations().value(),
            (std::vector<Revocation>{{live.ID, now - 1000}, {new_gone.ID, now - 100}}));
  // A negative age would put the limit in the future. It is refused before anything is dropped.
  EXPECT_THAT(db_->PruneRevocations(-1),
              FailsWith("a revocation prune needs an age of zero or more"));
  EXPECT_EQ(db_->ListRevocations().value().size(), 2u);
  // With the limit at 50 seconds, the row aged 100 goes too. The live user's row outlasts any age
  // used here.
  ASSERT_TRUE(db_->PruneRevocations(50).has_value());
  EXPECT_EQ(db_->ListRevocations().value(), (std::vector<Revocation>{{live.ID, now - 1000}}));
}

TEST_P(StoreEngines, GroupsAreReplacedWholeAndOnlyForUsersThatExist) {
  using Names = std::vector<std::string>;
  const User ada = Create("ada@example.com");
  const User bob = Create("bob@example.com");
  // Each step replaces what the one before it set, and ada_after is Ada's list even where the step
  // names another user, so the unknown user's step also shows that hers is untouched.
  const struct {
    const char* name;
    std::int64_t user_id;
    Names set;
    bool found;
    Names ada_after;
  } steps[] = {
      {"none at first", ada.ID, {}, true, {}},
      {"two, read back sorted", ada.ID, {"team", "family"}, true, {"family", "team"}},
      {"a duplicate kept once", ada.ID, {"x", "x"}, true, {"x"}},
      {"unknown user writes nothing", bob.ID + 100, {"y"}, false, {"x"}},
      {"emptied", ada.ID, {}, true, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto set = db_->SetUserGroups(step.user_id, step.set);
    // The unknown user's step is still a success at this point; only the value inside says that no
    // such user was found.
    ASSERT_TRUE(set.has_value()) << set.error().text();
    EXPECT_EQ(*set, step.found);
    EXPECT_EQ(db_->GetUserGroups(ada.ID).value(), step.ada_after);
  }
  // Asking for the groups of an unknown user gives an empty list, not an error.
  EXPECT_EQ(db_->GetUserGroups(bob.ID + 100).value(), Names{});
  EXPECT_EQ(Count("user_groups"), 0);

  // Bob is written first and Ada's groups out of order, so the expected list, by user and then by
  // name, cannot come from the order of writing.
  ASSERT_EQ(db_->SetUserGroups(bob.ID, {"team"}), true);
  ASSERT_EQ(db_->SetUserGroups(ada.ID, {"team", "admins"}), true);
  EXPECT_EQ(db_->ListGroupMemberships().value(),
            (std::vector<GroupMembership>{{ada.ID, "admins"}, {ada.ID, "team"}, {bob.ID, "team"}}));
}

// A challenge is spent once. Expiry counts by the store's clock: a row past it goes on the
// next spend, so the same hash spends again; one still in force keeps refusing.
TEST_P(StoreEngines, AChallengeIsSpentOnceUntilItsCeremonyExpires) {
  const std::vector<std::uint8_t> a(32, 0xa1), b(32, 0xb2), c(32, 0xc3), d(32, 0xd4);
  const std::int64_t now = NowSeconds();
  // The steps share one store and build on each other. An expiry already past is no reason to
  // refuse: b is spent at now - 10, the spend of c drops its row, and b can then be spent again,
  // this time with an expiry that keeps it.
  const struct {
    const char* name;
    // A reference to one of the vectors above, which outlive the table.
    const std::vector<std::uint8_t>& hash;
    std::int64_t expires_at;
    bool spent;
  } steps[] = {
      {"a fresh one", a, now + 300, true},
      {"the same again", a, now + 300, false},
      {"the same with another expiry", a, now + 900, false},
      {"another one", b, now - 10, true},
      {"the first, still in force, after another spend", a, now + 300, false},
      {"a third one, which drops the expired second", c, now + 300, true},
      {"the expired second, gone", b, now + 300, true},
      {"and now in force again", b, now + 300, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto spent = db_->SpendChallenge(step.hash, step.expires_at);
    EXPECT_EQ(spent.has_value(), step.spent);
    if (!spent) {
      EXPECT_EQ(spent.error().kind, ErrorKind::kConflict) << spent.error().text();
    }
  }
  // Through another handle, as another replica would try it.
  EXPECT_EQ(Open()->SpendChallenge(c, now + 300).error().kind, ErrorKind::kConflict);
  // A new hash goes through on another handle, so the refusal before it was for the hash and not
  // for the handle.
  EXPECT_TRUE(Open()->SpendChallenge(d, now + 300).has_value());
}

// A sign-in's writes are one transaction: the spend, the sign count and the last use land
// together, and a replayed challenge writes none of them.
TEST_P(StoreEngines, ASignInIsRecordedWholeOrNotAtAll) {
  const User user = Create("signs-in@example.com");
  const Credential one = CredentialFor(user.ID, 1);
  const Credential two = CredentialFor(user.ID, 2);
  ASSERT_TRUE(db_->SaveCredential(one).has_value());
  ASSERT_TRUE(db_->SaveCredential(two).has_value());
  const std::vector<std::uint8_t> first(32, 0x51), second(32, 0x52), third(32, 0x53);
  const std::int64_t expires_at = NowSeconds() + 300;
  // Reads the passkey from the store on each call, so the checks see what was written last.
  const auto passkey = [&](const Credential& credential) {
    const std::vector<Passkey> passkeys = db_->GetPasskeysByUserID(user.ID).value();
    for (const Passkey& p : passkeys) {
      if (p.stored.ID == credential.ID) return p;
    }
    // A fatal assertion cannot be used in a lambda that returns a value, so the failure is
    // recorded and an empty passkey lets the remaining checks run.
    ADD_FAILURE() << "passkey gone";
    return Passkey{};
  };

  ASSERT_TRUE(db_->RecordSignIn(first, expires_at, one.ID, 41).has_value());
  EXPECT_EQ(passkey(one).stored.SignCount, 41u);
  EXPECT_TRUE(passkey(one).last_used_at.has_value());
  EXPECT_FALSE(passkey(two).last_used_at.has_value());
  EXPECT_EQ(passkey(two).stored.SignCount, two.SignCount);

  // The same challenge again, even for the other passkey: refused, nothing written.
  const auto replayed = db_->RecordSignIn(first, expires_at, two.ID, 99);
  ASSERT_FALSE(replayed.has_value());
  EXPECT_EQ(replayed.error().kind, ErrorKind::kConflict);
  EXPECT_EQ(passkey(two).stored.SignCount, two.SignCount);
  EXPECT_FALSE(passkey(two).last_used_at.has_value());
  // A challenge spent by a sign-in is spent for every other ceremony too, and the other way.
  EXPECT_EQ(db_->SpendChallenge(first, expires_at).error().kind, ErrorKind::kConflict);
  // Now the other way round: spent on its own first, then offered with a sign-in, whose count of
  // 42 must not replace the 41.
  ASSERT_TRUE(db_->SpendChallenge(second, expires_at).has_value());
  EXPECT_EQ(db_->RecordSignIn(second, expires_at, one.ID, 42).error().kind, ErrorKind::kConflict);
  EXPECT_EQ(passkey(one).stored.SignCount, 41u);

  // A passkey removed between the assertion and the write is no error: the spend still holds.
  EXPECT_TRUE(db_->RecordSignIn(third, expires_at, {0xde, 0xad}, 7).has_value());
  EXPECT_EQ(db_->SpendChallenge(third, expires_at).error().kind, ErrorKind::kConflict);
}

// Replicas racing to finish with one captured challenge: exactly one wins.
TEST_P(StoreEngines, OfManySpendsAtOnceExactlyOneSucceeds) {
  // Three handles with four threads each make 12 attempts, so the race is both between handles and
  // among threads sharing one.
  constexpr int kHandles = 3;
  constexpr int kThreadsEach = 4;
  const std::vector<std::uint8_t> hash(32, 0x5e);
  const std::int64_t expires_at = NowSeconds() + 300;
  std::vector<std::unique_ptr<DB>> handles;
  // Opened before any thread starts, so that the time to open a handle does not spread the
  // attempts out.
  for (int i = 0; i < kHandles; ++i) handles.push_back(Open());
  std::atomic<int> spent{0}, refused{0}, other{0};
  {
    // The threads join when this vector goes out of scope at the end of the block, so the counts
    // read after it are final. The handles are declared outside and outlive them.
    std::vector<std::jthread> threads;
    for (const auto& handle : handles) {
      for (int t = 0; t < kThreadsEach; ++t) {
        // Takes the plain pointer by value, since the loop variable it comes from changes with
        // each handle.
        threads.emplace_back([&, db = handle.get()] {
          const auto done = db->SpendChallenge(hash, expires_at);
          if (done) {
            ++spent;
          } else if (done.error().kind == ErrorKind::kConflict) {
            ++refused;
          } else {
            // Counts other failures, such as a busy database, apart from refusals: a caller who
            // lost the race must see a conflict.
            ++other;
          }
        });
      }
    }
  }
  EXPECT_EQ(spent.load(), 1);
  // All the other attempts, 11 of 12, must be refused.
  EXPECT_EQ(refused.load(), kHandles * kThreadsEach - 1);
  EXPECT_EQ(other.load(), 0);
}

// A parameterised suite runs only for the values given here, so an engine left out would not be
// tested by this suite.
INSTANTIATE_TEST_SUITE_P(Engines, StoreEngines,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

}  // namespace
}  // namespace corvane::database::testing
