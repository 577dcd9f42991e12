// The errno texts as they appear in failure texts and log lines.
#include "common/errno_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

namespace corvane {
namespace {

TEST(ErrnoText, SaysWhatStrerrorSays) {
  const int cases[] = {0, ENOENT, EACCES, ENOSPC, EPIPE, 4095, -1};
  for (int err : cases) {
    SCOPED_TRACE(err);
    const std::string want = std::strerror(err);
    EXPECT_EQ(ErrnoText(err), want);
    std::string lowered = want;
    lowered[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[0])));
    EXPECT_EQ(LowercaseErrnoText(err), lowered);
  }
  EXPECT_EQ(LowercaseErrnoText(ENOENT), "no such file or directory");
}

}  // namespace
}  // namespace corvane
