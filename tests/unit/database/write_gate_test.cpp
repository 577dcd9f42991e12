// The write gate: one writer at a time, served in the order they arrived.
#include "database/write_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace corvane::database {
namespace {

TEST(WriteGate, OneWriterAtATime) {
  WriteGate gate;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const auto turn = gate.Enter();
        if (inside.fetch_add(1) != 0) overlapped = true;
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
}

TEST(WriteGate, WaitersAreServedInArrivalOrder) {
  WriteGate gate;
  std::vector<int> order;
  std::vector<std::thread> threads;
  {
    const auto holder = gate.Enter();
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        const auto turn = gate.Enter();
        order.push_back(t);  // safe: only the holder of a turn writes
      });
      // Thread t has its ticket before t + 1 asks for one.
      while (gate.Queued() != static_cast<std::uint64_t>(t + 2)) std::this_thread::yield();
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace corvane::database
