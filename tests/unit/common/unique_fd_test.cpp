// UniqueFd closes what it owns exactly once, and nothing it has handed on.
#include "common/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace corvane {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Two fresh descriptors, the ends of a pipe.
std::pair<int, int> Pipe() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {fds[0], fds[1]};
}

TEST(UniqueFd, OwnsUntilItGoes) {
  const auto [a, b] = Pipe();
  {
    UniqueFd first(a);
    EXPECT_TRUE(first);
    EXPECT_EQ(first.get(), a);

    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.get(), a);

    UniqueFd third(b);
    third = std::move(second);  // closes b, takes a
    EXPECT_FALSE(IsOpen(b));
    EXPECT_TRUE(IsOpen(a));
    EXPECT_EQ(third.get(), a);
  }
  EXPECT_FALSE(IsOpen(a));
}

TEST(UniqueFd, ReleaseAndReset) {
  const auto [a, b] = Pipe();
  {
    UniqueFd owner(a);
    EXPECT_EQ(owner.release(), a);
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(IsOpen(a));

  UniqueFd owner(a);
  owner.reset(b);
  EXPECT_FALSE(IsOpen(a));
  EXPECT_EQ(owner.get(), b);
  owner.reset();
  EXPECT_FALSE(IsOpen(b));
  EXPECT_FALSE(owner);
}

// A failed open(2) can be held before errno is read.
TEST(UniqueFd, HoldsAFailedOpen) {
  const UniqueFd missing(::open("/nonexistent/corvane", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace corvane
