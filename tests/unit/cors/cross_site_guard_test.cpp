// The cross-site guard's decision: Fetch Metadata × Origin × allowed list × method × path.
#include "cors/cross_site_guard.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvane::cors {
namespace {

// Checks the guard's verdict first on a table of separate requests, then on one http::Request
// whose headers change between calls. In the table, a POST, PUT or DELETE under /api/ is refused
// unless the site value is same-origin, none or absent, or the origin equals an entry of the
// allowed list. Other methods and paths pass whatever the site and origin say.
TEST(CrossSiteGuard, Decisions) {
  // The capital in App meets a lower-case origin in the table, so entries must match without
  // regard to letter case. The port still counts: localhost:3001 misses the localhost:3000 entry.
  const std::vector<std::string> exact = {"https://App.example.com", "http://localhost:3000"};
  const std::vector<std::string> patterns = {"*", "https://*.example.com", "*.example.com"};
  // Browsers send the text null for opaque origins such as sandboxed frames, so honouring this
  // entry would admit unrelated pages that share the value.
  const std::vector<std::string> with_null = {"null"};
  const std::vector<std::string> none;
  // Not the same as an empty string: a POST with no site value passes, while one with a present
  // but empty value is refused like an unknown one.
  const std::optional<std::string_view> absent;
  const struct {
    const char* what;
    // Held by reference, so the lists above have to outlive the table.
    const std::vector<std::string>& allowed;
    std::string_view method;
    std::string_view path;
    std::optional<std::string_view> site;
    // Empty stands for a missing Origin; a same-site POST then has nothing to match against the
    // list and is refused.
    std::string_view origin;
    bool refused;
  } cases[] = {
      {"same-site write to users", none, "POST", "/api/users", "same-site", "http://localhost:9",
       true},
      {"cross-site logout", none, "POST", "/api/logout", "cross-site", "https://evil.test", true},
      {"cross-site approve", none, "PUT", "/api/users/1", "cross-site", "https://evil.test", true},
      {"cross-site delete", none, "DELETE", "/api/users/1", "cross-site", "https://evil.test",
       true},
      {"unknown site value", none, "POST", "/api/users", "bogus", "https://evil.test", true},
      {"present but empty", none, "POST", "/api/users", "", "https://evil.test", true},
      {"no Origin", none, "POST", "/api/users", "same-site", "", true},
      {"same-origin", none, "POST", "/api/users", "same-origin", "http://localhost:8080", false},
      {"same-origin in capitals", none, "POST", "/api/users", "Same-Origin", "", false},
      {"none (typed by the user)", none, "POST", "/api/logout", "none", "", false},
      {"no Sec-Fetch-Site: judged as before", none, "POST", "/api/users", absent,
       "https://evil.test", false},
      {"exact entry admits", exact, "POST", "/api/users", "cross-site", "https://app.example.com",
       false},
      {"exact entry admits regardless of letter case", exact, "DELETE", "/api/users/2", "same-site",
       "HTTPS://APP.EXAMPLE.COM", false},
      {"exact entry with port", exact, "POST", "/api/logout", "same-site", "http://localhost:3000",
       false},
      {"other port than the entry", exact, "POST", "/api/logout", "same-site",
       "http://localhost:3001", true},
      {"entry is not a prefix", exact, "POST", "/api/users", "cross-site",
       "https://app.example.com.evil.test", true},
      {"star and patterns never admit", patterns, "POST", "/api/users", "same-site",
       "https://app.example.com", true},
      {"pattern-matched sibling refused", patterns, "POST", "/api/logout", "same-site",
       "https://blog.example.com", true},
      {"a null entry admits no opaque origin", with_null, "POST", "/api/users", "cross-site",
       "null", true},
      {"GET never refused", none, "GET", "/api/users", "cross-site", "https://evil.test", false},
      {"HEAD never refused", none, "HEAD", "/api/users", "cross-site", "https://evil.test", false},
      {"OPTIONS never refused", none, "OPTIONS", "/api/users", "cross-site", "https://evil.test",
       false},
      {"PATCH is not one of the writes", none, "PATCH", "/api/users/1", "cross-site",
       "https://evil.test", false},
      {"methods are case-sensitive", none, "post", "/api/users", "cross-site", "https://evil.test",
       false},
      {"outside the API", none, "POST", "/auth", "cross-site", "https://evil.test", false},
      {"/api alone is not under /api/", none, "POST", "/api", "cross-site", "https://evil.test",
       false},
      {"look-alike prefix", none, "POST", "/apix/users", "cross-site", "https://evil.test", false},
      {"unknown route under /api/", none, "POST", "/api/nothing", "cross-site", "https://evil.test",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CrossSiteGuard guard(c.allowed);
    EXPECT_EQ(guard.Refuses(c.method, c.path, c.site, c.origin), c.refused);
  }
}

TEST(CrossSiteGuard, ReadsTheRequestsHeaders) {
  const CrossSiteGuard guard({"https://app.example.com"});
  http::Request request;
  request.method = "POST";
  request.path = "/api/users";
  // No Sec-Fetch-Site has been added yet, so the write passes even without an Origin.
  EXPECT_FALSE(guard.Refuses(request));
  request.headers.Add("sec-fetch-site", "same-site");
  request.headers.Add("origin", "https://blog.example.com");
  EXPECT_TRUE(guard.Refuses(request));
  // The verdict flips only if this value takes the place of the one added under the lower-case
  // name; a leftover blog origin would still be refused.
  request.headers.Set("Origin", "https://app.example.com");
  EXPECT_FALSE(guard.Refuses(request));
}

}  // namespace
}  // namespace corvane::cors
