// The oidc section: how oidc.clients is decoded (strictly, each mistake naming its key and
// line), the issuer's rules and default, and that a file without the section keeps the record.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/config_checks.h"
#include "config/load.h"
#include "config/yaml_decode.h"
#include "config_printer.h"

namespace corvane::config {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// What Load makes of `yaml` and `env`, without the file system and the drawn secret.
Result<Config> Settle(const std::string& yaml, const Env& env = {},
                      std::vector<std::string>* warnings = nullptr) {
  // Both start as constructed, so a key the text leaves out keeps its default. `written` goes to
  // the decoder first and then to CompleteSettings, which is why the two calls share it and must
  // run in this order.
  Config config;
  WrittenTexts written;
  // A text that fails to decode ends here, before the environment is looked at, so a decoding
  // error is reported ahead of a bad setting or variable.
  if (Status decoded = DecodeYAML(yaml, config, written, warnings); !decoded) {
    return std::unexpected(decoded.error());
  }
  // The lambda holds `env` by reference and is used only within this call. The map's transparent
  // comparator lets find take the string_view without building a string.
  const Getenv getenv = [&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(name);
    // An absent name gives nullopt, while a name set to empty text gives an empty string, so the
    // callee can tell the two apart. The explicit optional gives both branches a common type.
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  if (Status completed = CompleteSettings(config, written, getenv); !completed) {
    return std::unexpected(completed.error());
  }
  return config;
}

// The tail of the error for an unknown client key. The test compares the whole message, so a new
// client key, or a change in order or punctuation, has to be made here too.
constexpr const char* kClientKeys =
    "want client_id, name, redirect_uris, post_logout_redirect_uris, public, secret_file, "
    "token_endpoint_auth_method, scopes, allow, consent, require_pkce, signing_alg or "
    "offline_access";

// Each case goes through Settle and ends either in the exact client list or in the exact error
// text. An unknown key is an error inside a client, unlike in the section around it, where it only
// warns.
TEST(OidcClientsDecoding, TakesEveryKeyOrNamesTheMistake) {
  struct Case {
    const char* name;
    std::string yaml;
    std::function<void(std::vector<OidcClientConfig>&)> want;  // null: fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"every key",
       "oidc:\n"
       "  clients:\n"
       "    - client_id: wiki\n"
       "      name: The Wiki\n"
       "      redirect_uris: [\"https://wiki.example.org/callback\"]\n"
       "      post_logout_redirect_uris: [\"https://wiki.example.org/\"]\n"
       "      public: false\n"
       "      secret_file: secrets/wiki\n"
       "      token_endpoint_auth_method: client_secret_post\n"
       "      scopes: [openid, email]\n"
       "      allow: {groups: [staff], emails: [a@example.org]}\n"
       "      consent: always\n"
       "      require_pkce: true\n"
       "      signing_alg: ES256\n"
       "      offline_access: true\n",
       [](std::vector<OidcClientConfig>& clients) {
         // `public: false` has no assignment here: the expected client leaves Public as
         // constructed, so the comparison also ties the written false to the default.
         OidcClientConfig& c = clients.emplace_back();
         c.ClientID = "wiki";
         c.Name = "The Wiki";
         c.RedirectURIs = {"https://wiki.example.org/callback"};
         c.PostLogoutRedirectURIs = {"https://wiki.example.org/"};
         c.SecretFile = "secrets/wiki";
         c.TokenEndpointAuthMethod = "client_secret_post";
         // The flag records that the key was written, apart from what the list holds. Without it
         // an empty list and an absent key would look the same.
         c.HasScopes = true;
         c.Scopes = {"openid", "email"};
         c.HasAllow = true;
         c.AllowGroups = {"staff"};
         c.AllowEmails = {"a@example.org"};
         c.Consent = "always";
         c.RequirePKCE = true;
         c.SigningAlg = "ES256";
         c.OfflineAccess = true;
       },
       ""},
      {"absent keys stay unset; an empty allow and empty scopes are given",
       "oidc: {clients: [{client_id: app, public: true, allow: {}, scopes: []}, "
       "{client_id: two, require_pkce: false}]}\n",
       [](std::vector<OidcClientConfig>& clients) {
         // Only the two flags are raised and the lists stay empty: `allow: {}` and `scopes: []`
         // count as given even though they hold nothing.
         OidcClientConfig& app = clients.emplace_back();
         app.ClientID = "app";
         app.Public = true;
         app.HasAllow = true;
         app.HasScopes = true;
         OidcClientConfig& two = clients.emplace_back();
         two.ClientID = "two";
         // Assigned although it is false, because this client writes the key. The client before it
         // leaves the key out and keeps the field as constructed.
         two.RequirePKCE = false;
       },
       ""},
      {"an empty list", "oidc:\n  clients: []\n", [](std::vector<OidcClientConfig>&) {}, ""},
      {"a null list", "oidc:\n  clients:\n", [](std::vector<OidcClientConfig>&) {}, ""},
      {"an unknown key of a client", "oidc:\n  clients:\n    - client_id: wiki\n      secret: s\n",
       nullptr,
       std::string("yaml: line 4: unknown key \"secret\" in oidc.clients[0]: ") + kClientKeys},
      {"an unknown key of the second client's allow",
       "oidc:\n  clients:\n    - client_id: a\n    - client_id: b\n      allow:\n"
       "        group: [staff]\n",
       nullptr,
       "yaml: line 6: unknown key \"group\" in oidc.clients[1].allow: want groups or emails"},
      {"a word for a boolean", "oidc:\n  clients:\n    - client_id: a\n      public: maybe\n",
       nullptr, "yaml: line 4: oidc.clients[0].public: cannot unmarshal !!str `maybe` into bool"},
      {"a quoted boolean is text",
       "oidc:\n  clients:\n    - client_id: a\n      require_pkce: \"true\"\n", nullptr,
       "yaml: line 4: oidc.clients[0].require_pkce: cannot unmarshal !!str `true` into bool"},
      {"one URI where a list belongs",
       "oidc:\n  clients:\n    - client_id: a\n      redirect_uris: https://a/cb\n", nullptr,
       "yaml: line 4: oidc.clients[0].redirect_uris: cannot unmarshal !!str `https:/...` into "
       "list of string"},
      {"a list where text belongs", "oidc:\n  clients:\n    - client_id: [a, b]\n", nullptr,
       "yaml: line 3: oidc.clients[0].client_id: cannot unmarshal !!seq into string"},
      {"a mapping inside a list of text",
       "oidc:\n  clients:\n    - client_id: a\n      scopes: [openid, {x: y}]\n", nullptr,
       "yaml: line 4: oidc.clients[0].scopes: cannot unmarshal !!map into string"},
      {"allow's groups as one word",
       "oidc:\n  clients:\n    - client_id: a\n      allow: {groups: staff}\n", nullptr,
       "yaml: line 4: oidc.clients[0].allow.groups: cannot unmarshal !!str `staff` into list of "
       "string"},
      {"a client that is a word", "oidc:\n  clients: [wiki]\n", nullptr,
       "yaml: line 2: oidc.clients[0]: cannot unmarshal !!str `wiki` into OidcClient"},
      {"clients as a mapping", "oidc:\n  clients:\n    client_id: a\n", nullptr,
       "yaml: line 3: oidc.clients: cannot unmarshal !!map into list of OidcClient"},
      {"the first strict mistake wins",
       "oidc:\n  clients:\n    - client_id: a\n      public: maybe\n      colour: red\n", nullptr,
       "yaml: line 4: oidc.clients[0].public: cannot unmarshal !!str `maybe` into bool"},
      // The rest of the file keeps its collected form, and it is reported first.
      {"a type error elsewhere",
       "auth:\n  require_approval: maybe\noidc:\n  clients:\n    - colour: red\n", nullptr,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `maybe` into bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Config> got = Settle(c.yaml);
    // An empty std::function compares equal to nullptr, which marks the cases that must fail.
    if (c.want == nullptr) {
      // ASSERT leaves the whole test, so the error below is read only when there is one. A wrong
      // text is an EXPECT and lets the later cases run.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(got.has_value()) << got.error().text();
    // A fresh list for each case, since the builders append to what they are given.
    std::vector<OidcClientConfig> want;
    c.want(want);
    EXPECT_EQ(got->Oidc.Clients, want);
    // Having clients is what makes the section configured: `clients: []` and a null `clients` both
    // load and both give false.
    EXPECT_EQ(got->Oidc.Configured(), !want.empty());
  }
}

// Decodes twice into one Config, so that the second text has something to clear. A null, whether
// bare or written as a tilde, at the section or at its list, must drop the clients of the first
// text rather than leave them in place.
TEST(OidcClientsDecoding, ANullSectionOrDocumentForgetsTheClients) {
  for (const char* later : {"oidc:\n", "oidc: ~\n", "oidc:\n  clients: ~\n"}) {
    SCOPED_TRACE(later);
    Config config;
    ASSERT_TRUE(DecodeYAML("oidc:\n  clients: [{client_id: a}]\n", config).has_value());
    // Shows that the first text did store a client. Without this the last check would also pass if
    // nothing had been decoded at all.
    ASSERT_TRUE(config.Oidc.Configured());
    ASSERT_TRUE(DecodeYAML(later, config).has_value());
    EXPECT_FALSE(config.Oidc.Configured());
  }
}

// The section's own keys follow the rest of the file: an unknown one is ignored, and said.
TEST(OidcClientsDecoding, AnUnknownKeyOfTheSectionIsAWarning) {
  std::vector<std::string> warnings;
  // The misspelt key does not stop the load. The one warning gives the line and the closest known
  // key, and comparing the whole vector also rules out further warnings.
  const Result<Config> got = Settle("oidc:\n  isuer: https://id.example.org\n", {}, &warnings);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(warnings, std::vector<std::string>{"Unknown configuration key oidc.isuer (line 2) is "
                                               "ignored; did you mean oidc.issuer?"});
}

// The origin is plain http on a host that is not loopback. With a client it would become the
// issuer and bring a warning, so the test shows that neither happens when the section is absent.
TEST(OidcSettings, WithoutTheSectionTheRecordIsAsBefore) {
  const Result<Config> got = Settle("webauthn:\n  rp_origins: [\"http://intranet.example.org\"]\n");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_FALSE(got->Oidc.Configured());
  // Compares the whole record with a newly constructed one, so an issuer filled in from the origin
  // would show here.
  EXPECT_EQ(got->Oidc, OidcConfig());
  for (const std::string& text : ConfigWarnings(*got)) EXPECT_FALSE(text.starts_with("oidc"));
}

// The smallest client list the issuer tests need. Its two-space indent makes it a child of
// `oidc:`, so it must be appended after that line or after another key of the section.
constexpr const char* kOneClient = "  clients: [{client_id: app, public: true}]\n";

// The issuer comes from the variable, else from the file, else from the first origin, and this
// last step is taken only when there are clients. Whichever source supplies it, the same rules
// judge it.
TEST(OidcSettings, Issuer) {
  struct Case {
    const char* name;
    std::string yaml;
    Env env;
    std::string want;  // the issuer, or with `error` set nothing
    std::string error;
  };
  // Two origins, so that a default taken from the wrong entry would fail.
  const std::string origins =
      "webauthn:\n  rp_origins: [\"https://login.example.org\", "
      "\"https://other.example.org\"]\n";
  // Want and error both empty means that the load succeeds with no issuer, as without clients. The
  // malformed origin is reported under oidc.issuer, the setting it was about to fill. Port 65536
  // is the first value past the allowed range.
  const Case cases[] = {
      {"the first origin by default",
       origins + "oidc:\n" + kOneClient,
       {},
       "https://login.example.org",
       ""},
      {"the built-in origin by default",
       std::string("oidc:\n") + kOneClient,
       {},
       "http://localhost:8080",
       ""},
      {"no default without clients", origins + "oidc:\n  access_token_lifetime: 5m\n", {}, "", ""},
      {"as written, with a path",
       origins + "oidc:\n  issuer: https://login.example.org/id\n" + kOneClient,
       {},
       "https://login.example.org/id",
       ""},
      {"the variable wins",
       "oidc:\n  issuer: https://a.example.org\n" + std::string(kOneClient),
       {{"OIDC_ISSUER", "https://b.example.org"}},
       "https://b.example.org",
       ""},
      {"judged without clients too",
       "",
       {{"OIDC_ISSUER", "https://b.example.org/?x"}},
       "",
       "invalid oidc.issuer \"https://b.example.org/?x\": want no query or fragment"},
      {"plain http elsewhere loads (and warns)",
       "oidc:\n  issuer: http://id.example.org\n" + std::string(kOneClient),
       {},
       "http://id.example.org",
       ""},
      {"a fragment",
       "oidc:\n  issuer: \"https://id.example.org#top\"\n",
       {},
       "",
       "invalid oidc.issuer \"https://id.example.org#top\": want no query or fragment"},
      {"another scheme",
       "oidc:\n  issuer: ftp://id.example.org\n",
       {},
       "",
       "invalid oidc.issuer \"ftp://id.example.org\": want an absolute http or https URL"},
      {"a relative URL",
       "oidc:\n  issuer: /id\n",
       {},
       "",
       "invalid oidc.issuer \"/id\": want an absolute http or https URL"},
      {"no host",
       "oidc:\n  issuer: https:///id\n",
       {},
       "",
       "invalid oidc.issuer \"https:///id\": want a host"},
      {"user information",
       "oidc:\n  issuer: https://me@id.example.org\n",
       {},
       "",
       "invalid oidc.issuer \"https://me@id.example.org\": want no user information"},
      {"a port out of range",
       "oidc:\n  issuer: https://id.example.org:65536\n",
       {},
       "",
       "invalid oidc.issuer \"https://id.example.org:65536\": want a port from 1 to 65535"},
      {"a malformed first origin",
       "webauthn:\n  rp_origins: [login.example.org]\noidc:\n" + std::string(kOneClient),
       {},
       "",
       "invalid oidc.issuer \"login.example.org\": want an absolute http or https URL"},
      {"no origin to take it from",
       "webauthn:\n  rp_origins: []\noidc:\n" + std::string(kOneClient),
       {},
       "",
       "invalid oidc.issuer: not set, and webauthn.rp_origins has no entry to take it from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Config> got = Settle(c.yaml, c.env);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Oidc.Issuer, c.want);
  }
}

// The warning needs both a client and an issuer that is neither https nor on a loopback host. The
// issuer is accepted either way, so each case must load.
TEST(OidcSettings, APlainHttpIssuerWarnsUnlessOnALoopbackHost) {
  const std::string warning =
      "oidc.issuer (OIDC_ISSUER) \"http://id.example.org\" is neither https nor on a loopback "
      "host: codes and tokens reach the apps in the clear, and many apps refuse such an issuer";
  struct Case {
    std::string issuer;
    bool with_clients;
    bool warns;
  };
  const Case cases[] = {
      {"http://id.example.org", true, true},  {"http://id.example.org", false, false},
      {"HTTP://ID.example.org", true, true},  {"https://id.example.org", true, false},
      {"http://localhost:8080", true, false}, {"http://LocalHost", true, false},
      {"http://127.0.0.1", true, false},      {"http://127.200.3.4:9000/id", true, false},
      {"http://[::1]:8080", true, false},     {"http://128.0.0.1", true, true},
      {"http://127.0.0.256", true, true},     {"http://localhost.example.org", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.issuer);
    const Result<Config> got = Settle(std::string("oidc:\n") + (c.with_clients ? kOneClient : ""),
                                      {{"OIDC_ISSUER", c.issuer}});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    std::vector<std::string> oidc_warnings;
    // Keeps only the warnings of this section, so that one about another setting does not upset
    // the count.
    for (const std::string& text : ConfigWarnings(*got)) {
      if (text.starts_with("oidc.")) oidc_warnings.push_back(text);
    }
    EXPECT_EQ(oidc_warnings.size(), c.warns ? 1u : 0u);
    // The full text is compared only for the spelling that `warning` quotes. The other warning
    // cases name a different issuer and are just counted.
    if (c.issuer == "http://id.example.org" && c.warns) {
      EXPECT_EQ(oidc_warnings, std::vector<std::string>{warning});
    }
  }
}

TEST(OidcSettings, LifetimesAndTheEmailClaim) {
  using std::chrono::seconds;
  // The section holds only a client, so these are the defaults: ten minutes, 30 days and 7 days,
  // with the email claim taken as verified.
  const Result<Config> defaults = Settle(std::string("oidc:\n") + kOneClient);
  ASSERT_TRUE(defaults.has_value()) << defaults.error().text();
  EXPECT_EQ(defaults->Oidc.AccessTokenLifetime, seconds(600));
  EXPECT_EQ(defaults->Oidc.RefreshTokenLifetime, seconds(30 * 86400));
  EXPECT_EQ(defaults->Oidc.RefreshTokenIdle, seconds(7 * 86400));
  EXPECT_TRUE(defaults->Oidc.EmailVerified);

  // The access token lifetime is written twice, first as 90s and then as null. The later null
  // brings back the default of 600 seconds instead of leaving 90. No client is needed for these
  // keys to be read.
  const Result<Config> set = Settle(
      "oidc:\n  access_token_lifetime: 90s\n  refresh_token_lifetime: 12h\n"
      "  refresh_token_idle: 1h\n  email_verified: false\n  access_token_lifetime: ~\n");
  ASSERT_TRUE(set.has_value()) << set.error().text();
  EXPECT_EQ(set->Oidc.AccessTokenLifetime, seconds(600)) << "a null is the default";
  EXPECT_EQ(set->Oidc.RefreshTokenLifetime, seconds(12 * 3600));
  EXPECT_EQ(set->Oidc.RefreshTokenIdle, seconds(3600));
  EXPECT_FALSE(set->Oidc.EmailVerified);

  // `10` lacks a unit and `1w` has one that is not accepted, while `0d` is well formed but zero
  // and so gets a different message. The boolean fails as a YAML type error, in the collected form
  // that gives a line and no key.
  const std::pair<std::string, std::string> refusals[] = {
      {"oidc: {access_token_lifetime: 10}\n",
       "invalid oidc.access_token_lifetime \"10\": want digits followed by s, m, h or d"},
      {"oidc: {refresh_token_lifetime: 0d}\n",
       "invalid oidc.refresh_token_lifetime \"0d\": must be longer than zero"},
      {"oidc: {refresh_token_idle: 1w}\n",
       "invalid oidc.refresh_token_idle \"1w\": want digits followed by s, m, h or d"},
      {"oidc: {email_verified: sure}\n",
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `sure` into bool"},
  };
  for (const auto& [yaml, error] : refusals) {
    SCOPED_TRACE(yaml);
    const Result<Config> got = Settle(yaml);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), error);
  }
}

}  // namespace
}  // namespace corvane::config
