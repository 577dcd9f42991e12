// The debug renderings of AuthCheck's request: exact text, since people compare log lines.
#include "handlers/log_format.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane::handlers {
namespace {

TEST(LogFormat, HeaderMapGroupsSortsAndLeavesOutCredentials) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const struct {
    Fields fields;
    std::string want;
  } cases[] = {
      {{}, "map[]"},
      {{{"Cookie", "a=b"}, {"Authorization", "x"}, {"Proxy-Authorization", "y"}}, "map[]"},
      {{{"User-Agent", "wrk"}, {"Accept", "*/*"}}, "map[Accept:[*/*] User-Agent:[wrk]]"},
      // Repeats, also interleaved with other names, keep their arrival order inside the group.
      {{{"X-B", "1"}, {"X-A", "2"}, {"X-B", "3"}, {"Cookie", "s=1"}, {"X-A", "4"}, {"X-B", "5"}},
       "map[X-A:[2 4] X-B:[1 3 5]]"},
      {{{"X-Empty", ""}, {"X-Empty", ""}}, "map[X-Empty:[ ]]"},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    for (const auto& [name, value] : c.fields) headers.Add(name, value);
    EXPECT_EQ(FormatHeadersWithoutCredentials(headers), c.want);
  }
}

TEST(LogFormat, HeaderMapWithManyFields) {
  http::Headers headers;
  std::string want = "map[";
  for (int i = 99; i >= 0; --i) headers.Add("X-" + std::to_string(100 + i), std::to_string(i));
  for (int i = 0; i < 100; ++i) {
    if (i > 0) want += ' ';
    want += "X-" + std::to_string(100 + i) + ":[" + std::to_string(i) + "]";
  }
  want += "]";
  EXPECT_EQ(FormatHeadersWithoutCredentials(headers), want);
}

}  // namespace
}  // namespace corvane::handlers
