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

// Values a protected application may treat as secrets never reach the AuthCheck line: they
// pass through the proxy next to the identity headers.
TEST(LogFormat, HeaderMapRedactsSecretsAndForwardedQueries) {
  const struct {
    const char* name;
    const char* value;
    const char* want;
  } cases[] = {
      {"X-Api-Key", "k-123", "map[X-Api-Key:[[redacted]]]"},
      {"X-Csrf-Token", "abc", "map[X-Csrf-Token:[[redacted]]]"},
      {"x-client-SECRET", "s", "map[X-Client-Secret:[[redacted]]]"},
      {"X-Db-Password", "pw", "map[X-Db-Password:[[redacted]]]"},
      {"X-Session-Id", "42", "map[X-Session-Id:[[redacted]]]"},
      {"X-Auth-User", "ada@example.org", "map[X-Auth-User:[[redacted]]]"},
      {"Oauth2-Bearer", "t", "map[Oauth2-Bearer:[[redacted]]]"},
      {"Monkey", "banana", "map[Monkey:[[redacted]]]"},  // "key" inside a word counts too
      {"X-Original-Uri", "/app/page?token=t1&x=2", "map[X-Original-Uri:[/app/page?[redacted]]]"},
      {"X-Forwarded-Uri", "/?a", "map[X-Forwarded-Uri:[/?[redacted]]]"},
      {"X-Forwarded-Uri", "/app/page", "map[X-Forwarded-Uri:[/app/page]]"},
      {"X-Original-Uri", "/p?", "map[X-Original-Uri:[/p?[redacted]]]"},
      {"X-Forwarded-Host", "app.example.org", "map[X-Forwarded-Host:[app.example.org]]"},
      {"Accept", "*/*", "map[Accept:[*/*]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.value);
    http::Headers headers;
    headers.Add(c.name, c.value);
    EXPECT_EQ(FormatHeadersWithoutCredentials(headers), c.want);
  }
}

// A value one byte over the bound is cut; at the bound it stays whole. The marker gives the
// whole length, and a cut never ends inside a UTF-8 sequence.
TEST(LogFormat, CutsValuesBeyondTheBound) {
  const std::string euro = "\xE2\x82\xAC";
  const struct {
    const char* name;
    std::string value;
    std::string want;
  } cases[] = {
      {"short", "abc", "abc"},
      {"exactly the bound", std::string(kMaxLoggedValue, 'a'), std::string(kMaxLoggedValue, 'a')},
      {"one over", std::string(kMaxLoggedValue + 1, 'a'),
       std::string(kMaxLoggedValue, 'a') + "\xE2\x80\xA6[cut: 4097 bytes]"},
      {"a mebibyte of control bytes", std::string(1 << 20, '\x01'),
       std::string(kMaxLoggedValue, '\x01') + "\xE2\x80\xA6[cut: 1048576 bytes]"},
      {"a sequence across the bound", std::string(kMaxLoggedValue - 1, 'a') + euro + "zz",
       std::string(kMaxLoggedValue - 1, 'a') + "\xE2\x80\xA6[cut: 4100 bytes]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutForLog(c.value), c.want);
    std::string appended = "x";
    AppendCut(appended, c.value);
    EXPECT_EQ(appended, "x" + c.want);
  }
}

// Every rendering that carries request material applies the cut to each value on its own, so
// the neighbours of one huge value stay readable.
TEST(LogFormat, RenderingsCutEachValue) {
  const std::string huge(30000, 'v');
  const std::string cut = std::string(kMaxLoggedValue, 'v') + "\xE2\x80\xA6[cut: 30000 bytes]";

  http::Headers headers;
  headers.Add("X-Big", huge);
  headers.Add("X-Original-Uri", "/" + huge + "?q");
  headers.Add("X-Small", "s");
  EXPECT_EQ(FormatHeadersWithoutCredentials(headers),
            "map[X-Big:[" + cut + "] X-Original-Uri:[/" + std::string(kMaxLoggedValue - 1, 'v') +
                "\xE2\x80\xA6[cut: 30001 bytes]?[redacted]] X-Small:[s]]");

  const std::string_view items[] = {huge, "b"};
  EXPECT_EQ(FormatList(items), "[" + cut + " b]");

  json::Object object;
  object.Set("name", json::Value(huge));
  object.Set("other", json::Value(std::string("o")));
  EXPECT_EQ(FormatDetailed(json::Value(std::move(object))), "map[name:" + cut + " other:o]");
}

}  // namespace
}  // namespace corvane::handlers
