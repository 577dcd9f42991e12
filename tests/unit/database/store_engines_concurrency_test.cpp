// Many threads using one store at once, on each engine: every operation either succeeds or
// meets the duplicate it was set up to meet, and every row is accounted for afterwards.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int kThreads = 16;
constexpr int kRounds = 10;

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

    const auto shared = db.CreateUserWithApproval(sharedEmail(round), "Shared", false);
    if (shared) {
      out.shared_wins.emplace(round, *shared);
    } else if (shared.error().text() != address_taken) {
      fail("create shared", shared.error());
    }

    if (auto got = db.GetUser(user->ID); !got || *got != *user) {
      out.unexpected.push_back("GetUser " + address +
                               (got ? " differs" : ": " + got.error().text()));
    }
    if (auto got = db.GetUserByEmail(address); !got || *got != *user) {
      out.unexpected.push_back("GetUserByEmail " + address +
                               (got ? " differs" : ": " + got.error().text()));
    }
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
  EXPECT_EQ(got, want);

  for (const Outcome& out : outcomes) {
    for (const User& user : out.kept) {
      const auto credentials = db.GetCredentialsByUserID(user.ID);
      ASSERT_TRUE(credentials.has_value()) << credentials.error().text();
      ASSERT_EQ(credentials->size(), 1u) << user.Email;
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
  EXPECT_EQ(Count("credentials"), static_cast<std::int64_t>(kThreads * kRounds / 2));
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreEnginesConcurrency,
                         ::testing::Values(EngineKind::kSqlite, EngineKind::kPostgres), EngineName);

}  // namespace
}  // namespace corvane::database::testing
