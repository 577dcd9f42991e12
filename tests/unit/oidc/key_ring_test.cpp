// The signing keys across replicas: made once and then only read, the first replica's key kept
// when two start together, and a stored key that is not what it claims stopping the start.
#include "oidc/key_ring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/test_support.h"

namespace corvane::oidc {
namespace {

using crypto::JwsAlgorithm;

// The store's one rule that matters here: one key per algorithm.
struct FakeStore {
  std::vector<StoredKey> keys;
  // Counts attempts, including those refused as a conflict, because the increment comes before the
  // search for a held key.
  int adds = 0;

  KeyRing::ListKeys List() {
    // Returns a copy of the list, so a later add does not change what a caller already holds. The
    // closure captures this, so the store must outlive it and stay in place.
    return [this]() -> Result<std::vector<StoredKey>> { return keys; };
  }
  KeyRing::AddKey Add() {
    return [this](const StoredKey& key) -> Status {
      ++adds;
      for (const StoredKey& held : keys) {
        // The first key stored for an algorithm stays; a later one gets kConflict, the signal the
        // two-replica test depends on.
        if (held.algorithm == key.algorithm) return Fail("taken", ErrorKind::kConflict);
      }
      keys.push_back(key);
      return {};
    };
  }
};

// Builds a consistent entry, with kid, algorithm and PEM all taken from one new key. The refusal
// cases below break that agreement by mixing fields of two such entries.
StoredKey Made(JwsAlgorithm algorithm) {
  const auto key = crypto::SigningKey::Generate(algorithm).value();
  return {key.kid(), algorithm, key.PrivatePem().value()};
}

TEST(KeyRing, MakesEachKeyOnceAndThenReadsIt) {
  FakeStore store;
  // RS256 is asked for twice to show that a repeated algorithm yields one key: three requests, two
  // stored keys.
  const std::array needed{JwsAlgorithm::kRS256, JwsAlgorithm::kES256, JwsAlgorithm::kRS256};
  const KeyRing first = KeyRing::Load(needed, store.List(), store.Add()).value();
  ASSERT_EQ(store.keys.size(), 2u);
  EXPECT_EQ(first.All().size(), 2u);
  EXPECT_EQ(first.For(JwsAlgorithm::kRS256).algorithm(), JwsAlgorithm::kRS256);
  EXPECT_EQ(first.For(JwsAlgorithm::kES256).algorithm(), JwsAlgorithm::kES256);

  const KeyRing again = KeyRing::Load(needed, store.List(), store.Add()).value();
  // Still 2 after the second load, so that load attempted no add; the equal kids below show that
  // it read the stored keys.
  EXPECT_EQ(store.adds, 2) << "a stored key is made again";
  for (const JwsAlgorithm algorithm : {JwsAlgorithm::kRS256, JwsAlgorithm::kES256}) {
    EXPECT_EQ(again.For(algorithm).kid(), first.For(algorithm).kid());
  }
}

TEST(KeyRing, KeepsTheKeyOfTheReplicaThatStoredFirst) {
  FakeStore store;
  const StoredKey theirs = Made(JwsAlgorithm::kES256);
  // Makes the first listing come back empty although the other replica's key is already in the
  // store. Load then makes its own key, is refused with kConflict, and can learn the other key
  // only by listing again.
  bool listed_once = false;
  // This replica lists before the other stores, and adds after it did.
  const KeyRing::ListKeys list = [&]() -> Result<std::vector<StoredKey>> {
    if (!listed_once) {
      listed_once = true;
      return std::vector<StoredKey>{};
    }
    return store.keys;
  };
  // The lambda captures the store by reference, so this key is visible to its second call and to
  // Add().
  store.keys.push_back(theirs);
  const std::array needed{JwsAlgorithm::kES256};
  const KeyRing ring = KeyRing::Load(needed, list, store.Add()).value();
  // Matching the other kid shows that the key generated here was given up, so both replicas sign
  // with the same one.
  EXPECT_EQ(ring.For(JwsAlgorithm::kES256).kid(), theirs.kid);
  EXPECT_EQ(store.keys.size(), 1u);
}

TEST(KeyRing, RefusesAStoredKeyThatIsNotWhatItClaims) {
  const StoredKey rsa = Made(JwsAlgorithm::kRS256);
  const StoredKey other = Made(JwsAlgorithm::kRS256);
  const struct {
    const char* name;
    StoredKey stored;
    ErrorKind kind;
  } cases[] = {
      {"not a key", {"k1", JwsAlgorithm::kRS256, "garbage"}, ErrorKind::kMalformed},
      {"another algorithm's key",
       {rsa.kid, JwsAlgorithm::kES256, rsa.private_pem},
       ErrorKind::kMalformed},
      {"another key's kid",
       {other.kid, JwsAlgorithm::kRS256, rsa.private_pem},
       ErrorKind::kMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    store.keys.push_back(c.stored);
    // Asks for the algorithm the entry claims, so that Load has to take up the bad entry instead
    // of passing over it.
    const std::array needed{c.stored.algorithm};
    const auto ring = KeyRing::Load(needed, store.List(), store.Add());
    ASSERT_FALSE(ring.has_value());
    EXPECT_EQ(ring.error().kind, c.kind);
    // The text begins with the stored kid, such as "signing key k1: ", so the failing entry can be
    // found from the error alone.
    EXPECT_THAT(ring.error().text(), ::testing::StartsWith("signing key " + c.stored.kid + ": "));
    // A bad entry must stop the load without an attempt to add a replacement.
    EXPECT_EQ(store.adds, 0) << "a stored key was replaced";
  }
}

TEST(KeyRing, PassesTheStoreFailureOn) {
  const std::array needed{JwsAlgorithm::kRS256};
  const auto ring = KeyRing::Load(
      needed,
      []() -> Result<std::vector<StoredKey>> {
        // Only listing fails, as the add callback below would succeed, so the kBusy seen at the
        // end comes from here and was not turned into another kind.
        return Fail("database is locked", ErrorKind::kBusy);
      },
      [](const StoredKey&) -> Status { return {}; });
  ASSERT_FALSE(ring.has_value());
  EXPECT_EQ(ring.error().kind, ErrorKind::kBusy);
}

}  // namespace
}  // namespace corvane::oidc
