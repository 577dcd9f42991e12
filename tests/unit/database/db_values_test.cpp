// The store's value conversions against real files: what each record member reads back
// as, what a stored value outside its range does, and times in UTC whatever TZ says.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "database/db.h"
#include "json/writer.h"
#include "test_support.h"

namespace corvane::database {
namespace {

using namespace std::chrono;
using testing::CreateUser;
using testing::CredentialFor;
using testing::ExecRaw;
using testing::FailureOf;
using testing::FileIsUnlocked;
using testing::OpenDB;
using testing::OpenRaw;
using testing::TempDir;

using test_support::ScopedTimeZone;

// Saves one credential per case under a single user, then reads them all back with one call. Each
// stored record is compared whole, so a member the store drops or alters fails the test without
// having to be named here.
TEST(DBValues, CredentialsRoundTrip) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "keys@example.com");
  // Builds a valid credential and changes only what the case is about. The tag must differ from
  // case to case: the credential ID comes from it, and a repeated ID would make the save fail as a
  // conflict.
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
                                  // The key is emptied first so that it holds exactly the 256
                                  // values 0x00 to 0xff, in order. A conversion that stops at a
                                  // zero byte or treats the key as text would show up as a shorter
                                  // or altered key.
                                  c.PublicKey.clear();
                                  // The counter is an int because a std::uint8_t wraps from 255 to
                                  // 0 and would never reach 256.
                                  for (int b = 0; b < 256; ++b)
                                    c.PublicKey.push_back(static_cast<std::uint8_t>(b));
                                  // The leading zero bytes check that the ID is bound with its
                                  // length; read as a C string it would be empty.
                                  c.ID = {0x00, 0x00, 0xff};
                                })},
      {"other attestation", with(7, [](Credential& c) { c.AttestationType = "self"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db->SaveCredential(c.credential).has_value());
  }
  // Taken after the last save, so every row should carry this second or an earlier one.
  const auto before = floor<seconds>(system_clock::now());
  const auto stored = db->GetCredentialsByUserID(user.ID);
  ASSERT_TRUE(stored.has_value()) << stored.error().text();
  ASSERT_EQ(stored->size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Found by ID because the test relies on no particular order in the returned list.
    const auto it = std::ranges::find(*stored, c.credential.ID, &Credential::ID);
    ASSERT_NE(it, stored->end());
    Credential want = c.credential;
    // The creation time is not known in advance, so it is copied from the stored row to let the
    // whole-record comparison pass, and is then checked on its own against the clock.
    want.CreatedAt = it->CreatedAt;
    EXPECT_EQ(*it, want);
    // With a clock reading of 12:00:05.7, before is 12:00:05 and a creation time from 11:59:05 to
    // 12:00:06 is accepted.
    EXPECT_LE(it->CreatedAt, before + 1s);
    EXPECT_GE(it->CreatedAt, before - 60s);
  }
}

// Both parameters of the update are easy to swap, and a swapped pair would match no row and still
// succeed. Only reading the counts back shows that the right row got the right number, and the
// second credential shows that no other row was touched.
TEST(DBValues, SignCountUpdatesBindTheCountThenTheID) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "counter@example.com");
  const Credential one = CredentialFor(user.ID, 1);
  const Credential two = CredentialFor(user.ID, 2);
  ASSERT_TRUE(db->SaveCredential(one).has_value());
  ASSERT_TRUE(db->SaveCredential(two).has_value());
  // Starts at the largest 32-bit value and then goes down to 0, so a lower count must replace a
  // higher one: the store writes what it is given and does not compare.
  const std::uint32_t counts[] = {4294967295u, 0, 12345};
  for (const std::uint32_t count : counts) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(db->UpdateCredentialSignCount(one.ID, count).has_value());
    const std::vector<Credential> credentials = db->GetCredentialsByUserID(user.ID).value();
    ASSERT_EQ(credentials.size(), 2u);
    for (const Credential& stored : credentials) {
      // The updated row must hold the new count, while the other one keeps the count it was saved
      // with.
      EXPECT_EQ(stored.SignCount, stored.ID == one.ID ? count : two.SignCount);
    }
  }
  // An update that matches no credential is a success, not a kNotFound error; the same holds for
  // an empty ID on the next line. A caller cannot learn from the result whether the row exists.
  EXPECT_TRUE(db->UpdateCredentialSignCount({0xde, 0xad}, 1).has_value());
  EXPECT_TRUE(db->UpdateCredentialSignCount({}, 1).has_value());
}

// An authenticator may have no AAGUID, and the column can express that in several ways. The record
// has a single form for it, the empty vector, and each stored form must read back as that.
TEST(DBValues, AbsentAAGUIDReadsAsEmpty) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "aaguid@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(user.ID, 1)).has_value());
  auto raw = OpenRaw(dir.File());
  // SQLite keeps these three apart: NULL, a blob of length zero and a text of length zero have
  // different storage classes.
  const char* const stored[] = {"NULL", "X''", "''"};
  for (const char* value : stored) {
    SCOPED_TRACE(value);
    // The literal is pasted into the statement because each form has to arrive with its own
    // storage class. No WHERE clause is needed, as the file holds one credential.
    ExecRaw(*raw, std::string("UPDATE credentials SET aaguid = ") + value);
    const auto credentials = db->GetCredentialsByUserID(user.ID);
    ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
    ASSERT_EQ(credentials->size(), 1u);
    EXPECT_TRUE(credentials->front().AAGUID.empty());
  }
}

// A value written behind the store's back that has no faithful form in the record fails
// the read, and the failed read leaves no result set (and so no lock) behind.
TEST(DBValues, StoredValuesOutsideTheirRangeFailTheRead) {
  const TempDir dir;
  const auto db = OpenDB(dir.File());
  const User user = CreateUser(*db, "victim@example.com");
  // The second user keeps a good row beside the bad one, so the listing cases show that one
  // unreadable row fails the whole listing and does not just drop out of it.
  CreateUser(*db, "bystander@example.com");
  ASSERT_TRUE(db->SaveCredential(CredentialFor(user.ID, 1)).has_value());
  // The raw connection writes values that the record types cannot hold, such as a count of
  // 4294967296. It stays open for all cases, so it must not hold a lock when the file is checked
  // below.
  auto raw = OpenRaw(dir.File());

  // Picks the store call that has to meet the bad value, since the same column is read along
  // several paths.
  enum class Read { kGetUser, kGetUserByEmail, kListUsers, kCredentials };
  // The cases share one file and run in order, each leaving valid values behind for the next.
  // 4294967296 is one past the range of the sign count and would turn into 0 if it were simply
  // cast to 32 bits, which is why the read must fail instead.
  const struct {
    const char* name;
    const char* corrupt;
    // Restores a valid value, not necessarily the former one: the sign count becomes 7 and the
    // dates become the current time.
    const char* repair;
    Read read;
    // The whole error text is compared; it names the column and the value or type found there,
    // which lets a maintainer trace the bad row.
    const char* want;
  } cases[] = {
      {"sign count above range", "UPDATE credentials SET sign_count = 4294967296",
       "UPDATE credentials SET sign_count = 7", Read::kCredentials,
       "column sign_count: value 4294967296 is outside 0..4294967295"},
      {"negative sign count", "UPDATE credentials SET sign_count = -1",
       "UPDATE credentials SET sign_count = 7", Read::kCredentials,
       "column sign_count: value -1 is outside 0..4294967295"},
      {"sign count NULL", "UPDATE credentials SET sign_count = NULL",
       "UPDATE credentials SET sign_count = 7", Read::kCredentials,
       "column sign_count: expected an integer, found NULL"},
      {"clone warning 2", "UPDATE credentials SET clone_warning = 2",
       "UPDATE credentials SET clone_warning = 0", Read::kCredentials,
       "column clone_warning: boolean value 2 is not 0 or 1"},
      {"credential date unreadable", "UPDATE credentials SET created_at = 'yesterday'",
       "UPDATE credentials SET created_at = CURRENT_TIMESTAMP", Read::kCredentials,
       "column created_at: cannot read \"yesterday\" as a date and time"},
      {"approved 2 by id", "UPDATE users SET approved = 2 WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kGetUser,
       "column approved: boolean value 2 is not 0 or 1"},
      {"approved -1 by email", "UPDATE users SET approved = -1 WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kGetUserByEmail,
       "column approved: boolean value -1 is not 0 or 1"},
      {"approved as text", "UPDATE users SET approved = 'yes' WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kGetUser,
       "column approved: expected an integer, found TEXT"},
      {"approved 2 in a listing",
       "UPDATE users SET approved = 2 WHERE email = 'victim@example.com'",
       "UPDATE users SET approved = 0", Read::kListUsers,
       "column approved: boolean value 2 is not 0 or 1"},
      {"user date unreadable in a listing",
       "UPDATE users SET created_at = '17/05/2024' WHERE email = 'victim@example.com'",
       "UPDATE users SET created_at = CURRENT_TIMESTAMP", Read::kListUsers,
       "column created_at: cannot read \"17/05/2024\" as a date and time"},
      {"user date as a number",
       "UPDATE users SET created_at = 1715933000 WHERE email = 'victim@example.com'",
       "UPDATE users SET created_at = CURRENT_TIMESTAMP", Read::kGetUser,
       "column created_at: expected a date and time as text, found INTEGER"},
      {"user date NULL", "UPDATE users SET created_at = NULL WHERE email = 'victim@example.com'",
       "UPDATE users SET created_at = CURRENT_TIMESTAMP", Read::kGetUser,
       "column created_at: expected a date and time as text, found NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecRaw(*raw, c.corrupt);
    std::optional<Error> failure;
    // Each branch reduces its result to the error alone, so calls with different return types
    // share the checks below.
    switch (c.read) {
      case Read::kGetUser: failure = FailureOf(db->GetUser(user.ID)); break;
      case Read::kGetUserByEmail: failure = FailureOf(db->GetUserByEmail(user.Email)); break;
      case Read::kListUsers: failure = FailureOf(db->ListUsers()); break;
      case Read::kCredentials: failure = FailureOf(db->GetCredentialsByUserID(user.ID)); break;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->text(), c.want);
    // Must come before the repair: a statement left open by the failed read would hold a read lock
    // and keep the repair from being committed.
    EXPECT_TRUE(FileIsUnlocked(dir.File()));

    ExecRaw(*raw, c.repair);
    // All reads work again after the repair, through the same store object. The failure therefore
    // belonged to the stored value and left nothing broken in the connection or its statements.
    EXPECT_TRUE(db->GetUser(user.ID).has_value());
    EXPECT_EQ(db->ListUsers().value().size(), 2u);
    EXPECT_EQ(db->GetCredentialsByUserID(user.ID).value().size(), 1u);
  }
}

// Runs the same checks under several zones, once for a fixed stored text and once for a time the
// store sets itself. A local-time conversion on either path would fail in at least one zone.
TEST(DBValues, CreatedAtIsUTCWhateverTheTimeZone) {
  // POSIX zone strings count hours west of UTC, so the signs look reversed: KIR-14 is 14 hours
  // ahead, HST10 is 10 hours behind and NPT-5:45 is ahead by a fraction of an hour.
  const char* const zones[] = {"KIR-14", "HST10", "NPT-5:45", "UTC0"};
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    const TempDir dir;
    // Set before the store is opened, so that opening, writing and reading all happen under the
    // zone. Being declared earlier, it also outlives both connections.
    const ScopedTimeZone tz(zone);
    const auto db = OpenDB(dir.File());
    auto raw = OpenRaw(dir.File());
    // Written as plain text to fix the exact stored form. It is the first row of a new file, hence
    // the id 1 in the JSON below.
    ExecRaw(*raw,
            "INSERT INTO users (email, display_name, approved, created_at) "
            "VALUES ('fixed@example.com', 'Fixed', 1, '2024-05-17 08:03:09')");
    const User fixed = db->GetUserByEmail("fixed@example.com").value();
    // Taken as local time under KIR-14, 08:03:09 would become 18:03:09 UTC on 16 May.
    EXPECT_EQ(fixed.CreatedAt, sys_days{2024y / May / 17} + 8h + 3min + 9s);
    EXPECT_EQ(json::Marshal(ToJSON(fixed)).value(),
              R"({"id":1,"email":"fixed@example.com","display_name":"Fixed","approved":true,)"
              R"("created_at":"2024-05-17T08:03:09Z"})");

    // Rounded down here and up afterwards, because the stored time has whole seconds and could
    // otherwise seem to lie before the call that made it.
    const auto before = floor<seconds>(system_clock::now());
    const User fresh = CreateUser(*db, "fresh@example.com");
    const auto after = ceil<seconds>(system_clock::now());
    // A zone applied anywhere would move the instant by hours, far outside this window.
    EXPECT_GE(fresh.CreatedAt, before - 60s);
    EXPECT_LE(fresh.CreatedAt, after + 60s);
  }
}

// Compares the complete output text, so member order, spacing and escaping are all part of what is
// fixed. The id 9007199254740993 is 2^53 + 1, which a double cannot hold, so writing it through
// one would end in 992. The second case also shows that an empty name stays a member, that angle
// brackets are escaped, and that a default time is the epoch.
TEST(DBValues, UserJSONHasItsFiveMembersInOrder) {
  const struct {
    User user;
    const char* want;
  } cases[] = {
      {User{1, "a@example.com", "A", false, sys_days{2024y / May / 17} + 8h + 3min + 9s},
       R"({"id":1,"email":"a@example.com","display_name":"A","approved":false,"created_at":"2024-05-17T08:03:09Z"})"},
      {User{9007199254740993, "<b>@x", "", true, sys_seconds{}},
       R"({"id":9007199254740993,"email":"\u003cb\u003e@x","display_name":"","approved":true,)"
       R"("created_at":"1970-01-01T00:00:00Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.Email);
    EXPECT_EQ(json::Marshal(ToJSON(c.user)).value(), c.want);
  }
}

}  // namespace
}  // namespace corvane::database
