// RFC 4231 vectors, plus the empty key and message, through both entry points; the keyed form
// is fed the message in several cuts, since callers hand it the pieces of a record.
#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace corvane::crypto {
namespace {

using test_support::ToHex;

// Checks HMAC-SHA-256 against known answers: the key and data of a row go through the one-shot
// call and through a keyed object, and the hex of either result must equal the row's mac. The rows
// live in one table that the tests borrow by reference. A further test signs with one const key
// from eight threads, and the last compares byte ranges of equal and unequal length.
struct Vector {
  std::string key;
  std::string data;
  std::string mac;
};

// The table is built on the first call and lives until the program ends, so references into it
// stay valid after the call.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {"", "abc", "fd7adb152c05ef80dccf50a1fa4c05d5a3ec6da95575fc312ae7c5d091836351"},
  };
  return vectors;
}

TEST(Hmac, OneShotMatchesVectors) {
  for (const auto& v : Vectors()) {
    auto mac = HmacSha256(AsBytes(v.key), AsBytes(v.data));
    ASSERT_TRUE(mac) << v.mac;
    EXPECT_EQ(ToHex(*mac), v.mac);
  }
}

TEST(Hmac, KeyedMatchesVectorsWhateverTheCuts) {
  for (const auto& v : Vectors()) {
    const HmacSha256Key key(AsBytes(v.key));
    const std::string_view data = v.data;
    // The bound is inclusive, so the first or the last piece is empty at the ends: "Hi There" has
    // 8 bytes and gets 9 cuts. Empty data still gets one round, at cut 0.
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
      auto mac = key.Sign({AsBytes(data.substr(0, cut)), AsBytes(""), AsBytes(data.substr(cut))});
      ASSERT_TRUE(mac);
      EXPECT_EQ(ToHex(*mac), v.mac) << "cut at " << cut;
    }
    // Signing does not disturb the key: the same MAC again.
    EXPECT_EQ(ToHex(*key.Sign({AsBytes(data)})), v.mac);
  }
}

TEST(Hmac, KeyedIsSharedByThreads) {
  const auto& v = Vectors()[1];
  const HmacSha256Key key(AsBytes(v.key));
  std::vector<std::thread> threads;
  // One slot per thread, so no two threads write the same element and the counts need no lock.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto mac = key.Sign({AsBytes(v.data)});
        if (!mac || ToHex(*mac) != v.mac) ++wrong[t];
      }
    });
  }
  // The counts may be read only after the joins, and a std::thread destroyed while joinable would
  // end the program.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(ConstantTimeEqual, ComparesLengthAndBytes) {
  EXPECT_TRUE(ConstantTimeEqual(AsBytes(""), AsBytes("")));
  EXPECT_TRUE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abc")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("abd")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes("abc"), AsBytes("ab")));
  EXPECT_FALSE(ConstantTimeEqual(AsBytes(""), AsBytes("a")));
}

}  // namespace
}  // namespace corvane::crypto
