// Start-up warnings: which settings work together and which a browser would refuse.
#include "config/config_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::config {
namespace {

// The four settings the checks read; CORS keeps its default "*" unless a case says otherwise.
struct Settings {
  // The default arguments let a case name only what it is about. An explicit {} in fourth place is
  // an empty CORS list, not the default, so those cases cannot raise the "*" warning; leaving the
  // argument out keeps "*".
  Settings(std::string id, std::vector<std::string> origins, std::string domain = "",
           std::vector<std::string> allowed = {"*"})
      : rp_id(std::move(id)),
        rp_origins(std::move(origins)),
        cookie_domain(std::move(domain)),
        cors(std::move(allowed)) {}
  // Compared with the host of each origin, without its scheme, port or path.
  std::string rp_id;
  std::vector<std::string> rp_origins;
  // Empty turns off both the cookie check and the CORS "*" warning, as the case without a
  // cookie_domain shows.
  std::string cookie_domain;
  std::vector<std::string> cors;
};

// Starts from a default Config, so a warning in a case can come only from the four values set here
// or from a default that warns by itself, which the test below rules out.
Config Make(const Settings& s) {
  Config config;
  config.WebAuthn.RPID = s.rp_id;
  config.WebAuthn.RPOrigins = s.rp_origins;
  config.Auth.CookieDomain = s.cookie_domain;
  config.CORS.AllowedOrigins = s.cors;
  return config;
}

// Keeps an unconfigured start quiet. The default CORS list is "*", so this also holds that "*"
// alone is no reason to warn.
TEST(ConfigWarnings, DefaultsWarnOfNothing) { EXPECT_TRUE(ConfigWarnings(Config{}).empty()); }

// Each case fixes the number of warnings as well as their order, so an extra or repeated warning
// fails just as a missing one does.
TEST(ConfigWarnings, WarnsOnceForEachMistake) {
  struct Case {
    const char* name;
    Settings settings;
    // One entry per expected warning, in order: a piece of its text.
    std::vector<std::string> expected;
  };
  // The openings of the two coverage warnings. Cases that use them also prove which of the two
  // settings the warning names, which the shared phrase "does not cover the origin" would leave
  // open.
  const std::string rp = "webauthn.rp_id (WEBAUTHN_RP_ID) ";
  const std::string cookie = "auth.cookie_domain (COOKIE_DOMAIN) ";
  const std::string insecure = " is neither https nor localhost";
  // A name covers a host when the two are equal or the host ends in a dot followed by the name,
  // letter case and a trailing dot aside. So example.com covers auth.example.com, but ample.com
  // does not cover example.com, where the character before the suffix is an "x". IP literals match
  // only whole: 0.0.1 does not cover 10.0.0.1. Where several warnings are due, the order is rp_id,
  // cookie_domain, insecure origin, CORS.
  const Case cases[] = {
      {"rp_id is the host", {"example.com", {"https://example.com"}}, {}},
      {"rp_id is a parent domain", {"example.com", {"https://auth.example.com"}}, {}},
      {"a port changes nothing", {"example.com", {"https://auth.example.com:8443"}}, {}},
      {"letter case is ignored", {"Example.COM", {"HTTPS://AUTH.example.com"}}, {}},
      {"trailing dots are ignored", {"example.com.", {"https://auth.example.com."}}, {}},
      {"a path after the host is ignored", {"example.com", {"https://example.com/x"}}, {}},
      {"another domain",
       {"example.com", {"https://auth.other.org"}},
       {rp + "\"example.com\" does not cover the origin https://auth.other.org"}},
      {"a suffix that is not a parent domain",
       {"ample.com", {"https://example.com"}},
       {rp + "\"ample.com\" does not cover the origin https://example.com"}},
      {"a child domain does not cover its parent",
       {"auth.example.com", {"https://example.com"}},
       {"does not cover the origin https://example.com"}},
      {"only the uncovered origin is named",
       {"example.com", {"https://a.example.com", "https://b.example.net"}},
       {"does not cover the origin https://b.example.net in"}},
      {"an IPv4 literal is covered by itself", {"127.0.0.1", {"http://127.0.0.1:8080"}}, {}},
      {"an IPv4 literal has no parent domain",
       {"0.0.1", {"https://10.0.0.1"}},
       {rp + "\"0.0.1\" does not cover the origin https://10.0.0.1"}},
      {"an IPv6 literal is covered by itself", {"::1", {"http://[::1]:8080"}}, {}},
      {"an IPv6 literal is not a host name",
       {"localhost", {"http://[::1]:8080"}},
       {"does not cover the origin http://[::1]:8080"}},
      {"punycode compares as written",
       {"xn--bcher-kva.example", {"https://auth.xn--bcher-kva.example"}},
       {}},
      {"a Unicode rp_id does not match its punycode origin",
       {"b\xc3\xbc"
        "cher.example",
        {"https://xn--bcher-kva.example"}},
       {"does not cover the origin https://xn--bcher-kva.example"}},
      {"plain http on a public host",
       {"example.com", {"http://auth.example.com"}},
       {"webauthn.rp_origins entry http://auth.example.com" + insecure}},
      {"plain http on local names",
       {"localhost", {"http://localhost:8080", "http://app.localhost", "http://LOCALHOST."}},
       {}},
      {"plain http on loopback literals", {"127.0.0.1", {"http://127.0.0.1:8080"}}, {}},
      {"localhost as a prefix is not local",
       {"localhost.example.com", {"http://localhost.example.com"}},
       {"http://localhost.example.com" + insecure}},
      {"an empty rp_id is refused at start, not warned of", {"", {"https://example.com"}}, {}},
      {"a text that is no origin",
       {"example.com", {"auth.example.com"}},
       {"webauthn.rp_origins entry \"auth.example.com\" is not an origin"}},
      {"cookie_domain is a parent domain",
       {"example.com", {"https://auth.example.com"}, "example.com", {}},
       {}},
      {"cookie_domain with a leading dot",
       {"example.com", {"https://auth.example.com"}, ".Example.com", {}},
       {}},
      {"cookie_domain elsewhere",
       {"example.com", {"https://auth.example.com"}, "other.org", {}},
       {cookie + "\"other.org\" does not cover the origin https://auth.example.com"}},
      {"cookie_domain below the sign-in host",
       {"example.com", {"https://example.com"}, "auth.example.com", {}},
       {cookie + "\"auth.example.com\" does not cover the origin https://example.com"}},
      {"every origin's host is checked against cookie_domain",
       {"example.com", {"https://a.example.com", "https://a.example.org"}, "example.com", {}},
       {rp + "\"example.com\" does not cover the origin https://a.example.org",
        cookie + "\"example.com\" does not cover the origin https://a.example.org"}},
      {"cors \"*\" with a cookie_domain",
       {"example.com",
        {"https://auth.example.com"},
        "example.com",
        {"https://app.example.com", "*"}},
       {"cors.allowed_origins holds \"*\" while auth.cookie_domain"}},
      {"cors \"*\" without a cookie_domain", {"example.com", {"https://auth.example.com"}}, {}},
      {"a wildcard pattern is not \"*\"",
       {"example.com", {"https://auth.example.com"}, "example.com", {"https://*.example.com"}},
       {}},
      {"several mistakes, each once",
       {"example.com", {"http://auth.other.org"}, "example.com"},
       {rp, cookie, "http://auth.other.org" + insecure, "cors.allowed_origins"}},
  };
  // The name goes into the trace because the failing line is the same for all cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> warnings = ConfigWarnings(Make(c.settings));
    // Must be an ASSERT: the loop below indexes expected by the position in warnings, and a longer
    // list of warnings would read past its end.
    ASSERT_EQ(warnings.size(), c.expected.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      // Only a piece of the text is looked for, so a change of wording touches the test of the
      // full texts and few of the cases above. The position still has to match.
      EXPECT_NE(warnings[i].find(c.expected[i]), std::string::npos) << warnings[i];
    }
  }
}

// One origin that is both foreign to the two domains and plain http draws all four kinds of
// warning at once; the CORS list is left at its default "*" to bring out the last.
TEST(ConfigWarnings, TextsSayWhatBreaksAndHowToFixIt) {
  const Config config = Make({"example.com", {"http://auth.other.org"}, "example.com"});
  const std::vector<std::string> expected = {
      "webauthn.rp_id (WEBAUTHN_RP_ID) \"example.com\" does not cover the origin "
      "http://auth.other.org in webauthn.rp_origins: browsers will refuse every passkey "
      "ceremony there; rp_id must be the origin's host or a parent domain of it",
      "auth.cookie_domain (COOKIE_DOMAIN) \"example.com\" does not cover the origin "
      "http://auth.other.org in webauthn.rp_origins: browsers will drop the sign-in cookies "
      "there; cookie_domain must be the origin's host or a parent domain of it",
      "webauthn.rp_origins entry http://auth.other.org is neither https nor localhost: "
      "browsers offer passkeys only on secure origins",
      "cors.allowed_origins holds \"*\" while auth.cookie_domain (COOKIE_DOMAIN) is "
      "\"example.com\": every site is allowed cross-origin requests while the sign-in cookies "
      "are shared across that domain; list the sites that need access instead",
  };
  // Compares whole vectors, so wording, count and order are all pinned. An operator reads these
  // texts at start-up, and they name both the setting and its environment variable.
  EXPECT_EQ(ConfigWarnings(config), expected);
}

}  // namespace
}  // namespace corvane::config
