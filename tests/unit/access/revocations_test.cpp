// The revocation snapshot: which signing times a revocation voids, and publication.
#include "access/revocations.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::access {
namespace {

using database::Revocation;

// The comparison includes the revoked second: for user 7, revoked at 1000, a signature from 1000
// is void and one from 1001 stands.
TEST(Revocations, VoidsWhatWasSignedUpToTheSecond) {
  Revocations revocations;
  // Before the first publication nobody is revoked.
  EXPECT_FALSE(revocations.Voids(7, 0));
  // Given out of id order on purpose; the lookup has to work whatever order the rows arrive in.
  revocations.Publish({{9, 50}, {7, 1000}, {3, 2000}});
  const struct {
    const char* name;
    std::int64_t user_id;
    std::int64_t signed_at;
    bool voided;
  } cases[] = {
      {"signed before", 7, 999, true},  {"signed in the same second", 7, 1000, true},
      {"signed after", 7, 1001, false}, {"another user's time does not apply", 3, 1500, true},
      {"first row", 3, 2001, false},    {"last row", 9, 50, true},
      {"unrevoked user", 8, 0, false},  {"below every id", -1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // User 3 at 1500 is void through its own time, 2000; user 7's 1000 would have let it stand.
    EXPECT_EQ(revocations.Voids(c.user_id, c.signed_at), c.voided);
  }
  EXPECT_EQ(revocations.Size(), 3u);
}

// Each publication replaces the whole snapshot, down to nothing at all.
TEST(Revocations, PublishReplacesWhole) {
  Revocations revocations;
  revocations.Publish({{1, 100}, {2, 100}});
  EXPECT_TRUE(revocations.Voids(1, 100));
  revocations.Publish({{2, 300}});
  EXPECT_FALSE(revocations.Voids(1, 100));
  EXPECT_TRUE(revocations.Voids(2, 300));
  // An empty list is a real publication and clears everything.
  revocations.Publish({});
  EXPECT_FALSE(revocations.Voids(2, 300));
  EXPECT_EQ(revocations.Size(), 0u);
  revocations.Publish({{2, 400}});
  EXPECT_TRUE(revocations.Voids(2, 300));
  // Drops replaced snapshots only, so the revocation at 400 still applies.
  revocations.ReleaseRetired();
  EXPECT_TRUE(revocations.Voids(2, 400));
}

}  // namespace
}  // namespace corvane::access
