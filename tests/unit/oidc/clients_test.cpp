// CompileClients and ReadSecretFile: a known-good pair of clients (one confidential, one
// public), one change per case with the exact refusal, and the secret file's reading.
#include "oidc/clients.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "support/test_support.h"

namespace corvane::oidc {
namespace {

using config::OidcClientConfig;
using config::OidcConfig;

// Compiles OIDC client settings into Client records and checks the defaults, the derived values
// and the exact refusal texts, then reads secret files on their own. The fixture gives each test a
// directory, makes it the working directory and puts the wiki's secret there, so the relative
// names in the settings resolve. Known returns a fresh valid pair, a table row changes one thing
// in it, and CompileClients either yields records in the order of the settings or one error. This
// secret is 37 bytes long, above the 32 that ReadSecretFile demands.
const std::string kSecret = "0123456789abcdef0123456789abcdef-wiki";

// Each test runs in a directory of its own holding the wiki's secret file.
class ClientsTest : public ::testing::Test {
 protected:
  // Binary mode keeps CR and LF as written on every platform, which the line-ending cases need.
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // code under test opens the file.
  void Write(const std::string& name, std::string_view contents) const {
    std::ofstream(dir_.path() / name, std::ios::binary) << contents;
  }
  // The newline ends the line and is not part of the secret; the expected hashes are taken over
  // kSecret without it.
  void SetUp() override { Write("wiki.secret", kSecret + "\n"); }

  // Returned by value, so each caller may alter its own copy without touching another case. The
  // wiki is confidential through its SecretFile and app is public through its flag; what else they
  // leave unset is what the defaults test relies on.
  static OidcConfig Known() {
    OidcConfig settings;
    OidcClientConfig& wiki = settings.Clients.emplace_back();
    wiki.ClientID = "wiki";
    wiki.Name = "The Wiki";
    wiki.RedirectURIs = {"https://wiki.example.org/oidc/callback"};
    wiki.PostLogoutRedirectURIs = {"https://wiki.example.org/"};
    wiki.SecretFile = "wiki.secret";
    // The wiki's settings are complete before this second emplace_back, because growing a vector
    // can move its elements and leave the earlier reference dangling.
    OidcClientConfig& app = settings.Clients.emplace_back();
    app.ClientID = "app";
    app.Public = true;
    app.RedirectURIs = {"com.example.app:/callback", "http://127.0.0.1:3000/cb",
                        "http://localhost:3000/cb"};
    return settings;
  }

  // The order of these two members matters: cwd_ is initialized from dir_.path(), so dir_ must be
  // constructed first. Destruction runs in reverse, so cwd_ is gone before the directory object
  // is.
  test_support::TempDir dir_{"oidc-clients-test"};
  test_support::ScopedWorkingDir cwd_{dir_.path()};
};

// The result is dereferenced unchecked, which is undefined if hashing fails. The cast only views
// the characters as the unsigned bytes that Sha256 takes; nothing is copied.
crypto::Sha256Digest HashOf(std::string_view secret) {
  return *crypto::Sha256(
      std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
}

TEST_F(ClientsTest, TheKnownPairCompilesWithItsDefaults) {
  const Result<std::vector<Client>> compiled = CompileClients(Known());
  ASSERT_TRUE(compiled.has_value()) << compiled.error().text();
  // Must stop the test on a mismatch, since both records are read by index below.
  ASSERT_EQ(compiled->size(), 2u);

  const Client& wiki = (*compiled)[0];
  EXPECT_EQ(wiki.id, "wiki");
  EXPECT_EQ(wiki.name, "The Wiki");
  EXPECT_FALSE(wiki.is_public);
  EXPECT_EQ(wiki.secret_hash, HashOf(kSecret));
  // With no method configured, a confidential client may use either way of sending its secret. The
  // comparison is of vectors, so the order counts too.
  EXPECT_EQ(wiki.auth_methods,
            (std::vector{ClientAuthMethod::kSecretBasic, ClientAuthMethod::kSecretPost}));
  EXPECT_EQ(wiki.scopes, (std::vector<std::string>{"openid", "profile", "email", "groups"}));
  EXPECT_FALSE(wiki.has_allow);
  EXPECT_EQ(wiki.consent, ConsentMode::kSkip);
  EXPECT_FALSE(wiki.require_pkce);
  EXPECT_EQ(wiki.signing_alg, crypto::JwsAlgorithm::kRS256);
  EXPECT_FALSE(wiki.offline_access);
  // The URIs are kept exactly as configured; normalizing happens only in the origins derived from
  // them.
  EXPECT_EQ(wiki.redirect_uris, Known().Clients[0].RedirectURIs);
  EXPECT_EQ(wiki.post_logout_redirect_uris, Known().Clients[0].PostLogoutRedirectURIs);
  EXPECT_EQ(wiki.origins, std::vector<std::string>{"https://wiki.example.org"});

  const Client& app = (*compiled)[1];
  // No Name was set for app, so the id stands in for it.
  EXPECT_EQ(app.name, "app");
  EXPECT_TRUE(app.is_public);
  EXPECT_EQ(app.secret_hash, crypto::Sha256Digest{});
  EXPECT_EQ(app.auth_methods, std::vector{ClientAuthMethod::kNone});
  // The default depends on the kind of client: a confidential one skips consent and a public one
  // asks once. PKCE differs in the same way, off for the wiki and required for app.
  EXPECT_EQ(app.consent, ConsentMode::kOnce);
  EXPECT_TRUE(app.require_pkce);
  // The private-use scheme has no origin a browser would send.
  EXPECT_EQ(app.origins,
            (std::vector<std::string>{"http://127.0.0.1:3000", "http://localhost:3000"}));
}

TEST_F(ClientsTest, ChoicesAreCompiledOntoTheRecord) {
  struct Case {
    const char* name;
    // change edits the settings of the first client, and check reads the compiled record at the
    // same position.
    std::function<void(OidcClientConfig& wiki)> change;
    std::function<void(const Client& wiki)> check;
  };
  const Case cases[] = {
      {"origins: default ports dropped, letter case folded, each once",
       [](OidcClientConfig& c) {
         c.RedirectURIs = {"https://wiki.example.org:443/a", "HTTPS://WIKI.example.org/b",
                           "https://wiki.example.org:8443/c?x=1", "http://[::1]:80/d",
                           "http://localhost:08080/e"};
       },
       [](const Client& c) {
         EXPECT_EQ(c.origins, (std::vector<std::string>{"https://wiki.example.org",
                                                        "https://wiki.example.org:8443",
                                                        "http://[::1]", "http://localhost:8080"}));
       }},
      {"scopes as listed, openid always, each once",
       [](OidcClientConfig& c) {
         // HasScopes separates a list that was given from one that was left out. The next case
         // sets it with an empty list and gets openid alone, where an absent list gets the four
         // defaults.
         c.HasScopes = true;
         c.Scopes = {"email", "groups", "email"};
       },
       [](const Client& c) {
         // openid was not in the list and is put in front; the second email is dropped and the
         // rest keep their order.
         EXPECT_EQ(c.scopes, (std::vector<std::string>{"openid", "email", "groups"}));
       }},
      {"an empty list of scopes is openid alone", [](OidcClientConfig& c) { c.HasScopes = true; },
       [](const Client& c) { EXPECT_EQ(c.scopes, std::vector<std::string>{"openid"}); }},
      {"offline_access adds its scope to the default",
       [](OidcClientConfig& c) { c.OfflineAccess = true; },
       [](const Client& c) {
         EXPECT_TRUE(c.offline_access);
         EXPECT_EQ(c.scopes, (std::vector<std::string>{"openid", "profile", "email", "groups",
                                                       "offline_access"}));
       }},
      {"and to a list",
       [](OidcClientConfig& c) {
         c.HasScopes = true;
         // Both special scopes are already listed, so neither is added again, and offline_access
         // keeps its place in the middle.
         c.Scopes = {"openid", "offline_access", "profile"};
         c.OfflineAccess = true;
       },
       [](const Client& c) {
         EXPECT_EQ(c.scopes, (std::vector<std::string>{"openid", "offline_access", "profile"}));
       }},
      {"one secret method",
       [](OidcClientConfig& c) { c.TokenEndpointAuthMethod = "client_secret_basic"; },
       [](const Client& c) {
         EXPECT_EQ(c.auth_methods, std::vector{ClientAuthMethod::kSecretBasic});
       }},
      {"the other", [](OidcClientConfig& c) { c.TokenEndpointAuthMethod = "client_secret_post"; },
       [](const Client& c) {
         EXPECT_EQ(c.auth_methods, std::vector{ClientAuthMethod::kSecretPost});
       }},
      {"allow, its groups sorted",
       [](OidcClientConfig& c) {
         c.HasAllow = true;
         // Sorting is by byte value: '_' comes before 'd', so a_b.c-d precedes admins. The
         // mixed-case e-mail address is kept as it was written.
         c.AllowGroups = {"staff", "admins", "a_b.c-d"};
         c.AllowEmails = {"Z@example.org"};
       },
       [](const Client& c) {
         EXPECT_TRUE(c.has_allow);
         EXPECT_EQ(c.allow_groups, (std::vector<std::string>{"a_b.c-d", "admins", "staff"}));
         EXPECT_EQ(c.allow_emails, std::vector<std::string>{"Z@example.org"});
       }},
      {"an empty allow lets nobody through", [](OidcClientConfig& c) { c.HasAllow = true; },
       [](const Client& c) {
         // has_allow stays true with nothing in the lists; that is what tells an empty allow from
         // none at all, for which the defaults test expects false.
         EXPECT_TRUE(c.has_allow);
         EXPECT_TRUE(c.allow_groups.empty());
       }},
      {"consent once", [](OidcClientConfig& c) { c.Consent = "once"; },
       [](const Client& c) { EXPECT_EQ(c.consent, ConsentMode::kOnce); }},
      {"consent always", [](OidcClientConfig& c) { c.Consent = "always"; },
       [](const Client& c) { EXPECT_EQ(c.consent, ConsentMode::kAlways); }},
      {"PKCE asked of a confidential client", [](OidcClientConfig& c) { c.RequirePKCE = true; },
       [](const Client& c) { EXPECT_TRUE(c.require_pkce); }},
      {"ES256", [](OidcClientConfig& c) { c.SigningAlg = "ES256"; },
       [](const Client& c) { EXPECT_EQ(c.signing_alg, crypto::JwsAlgorithm::kES256); }},
      {"RS256 written out", [](OidcClientConfig& c) { c.SigningAlg = "RS256"; },
       [](const Client& c) { EXPECT_EQ(c.signing_alg, crypto::JwsAlgorithm::kRS256); }},
      {"a secret file in a directory, from the working directory",
       [](OidcClientConfig& c) { c.SecretFile = "secrets/wiki"; },
       [](const Client& c) { EXPECT_EQ(c.secret_hash, HashOf("s" + kSecret)); }},
      {"an id of every printable character", [](OidcClientConfig& c) { c.ClientID = " !~:/ wiki"; },
       [](const Client& c) {
         // The leading space survives, so the id is not trimmed, and the space and ~ are the two
         // ends of the printable ASCII range. Changing the id leaves the configured name alone.
         EXPECT_EQ(c.id, " !~:/ wiki");
         EXPECT_EQ(c.name, "The Wiki");
       }},
  };
  // The directory has to exist before Write, as an ofstream creates files but not directories. The
  // secret in it has an extra "s" in front, so its hash can't be mistaken for that of wiki.secret.
  std::filesystem::create_directory("secrets");
  Write("secrets/wiki", "s" + kSecret + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pair for each row keeps one case's change from leaking into the next.
    OidcConfig settings = Known();
    c.change(settings.Clients[0]);
    const Result<std::vector<Client>> compiled = CompileClients(settings);
    ASSERT_TRUE(compiled.has_value()) << compiled.error().text();
    c.check(compiled->front());
  }
}

TEST_F(ClientsTest, EachMistakeIsRefusedWithItsText) {
  struct Case {
    std::function<void(OidcClientConfig& wiki, OidcClientConfig& app)> change;
    std::string error;
  };
  // Makes a change that appends one URI to the wiki's valid one, which is why these refusals point
  // at redirect_uris[1]. The inner lambda captures uri by value because it runs after this call
  // has returned and the parameter is gone.
  const auto redirect = [](std::string uri) {
    return [uri](OidcClientConfig& wiki, OidcClientConfig&) { wiki.RedirectURIs.push_back(uri); };
  };
  // Ends the refusal of a scheme that suits no kind of client, such as ftp or javascript. A dotted
  // scheme such as org.example.wiki gets a different text on the wiki, since a public client could
  // use it.
  const std::string uri_choices =
      "want https, http on a loopback host, or for a public client a private-use scheme such as "
      "com.example.app:/callback";
  // Each text starts with the path of the setting, its positions counted from zero. The loopback
  // rule looks at the whole host: 127.0.0.1.example.org is refused though it begins like an
  // address. The newline in a\nb is echoed as ?, which keeps the message on one line. For app an
  // explicit RequirePKCE of false is refused, while leaving it unset, as Known does, compiles to
  // true.
  const Case cases[] = {
      {[](auto& wiki, auto&) { wiki.ClientID.clear(); },
       "oidc.clients[0].client_id: want a non-empty id"},
      {[](auto& wiki, auto&) { wiki.ClientID = "wi\tki"; },
       "oidc.clients[0].client_id: want printable ASCII only"},
      {[](auto&, auto& app) { app.ClientID = "app\xc3\xa9"; },
       "oidc.clients[1].client_id: want printable ASCII only"},
      {[](auto&, auto& app) { app.ClientID = "wiki"; },
       "oidc.clients[1].client_id: \"wiki\": already the id of oidc.clients[0]"},
      {[](auto&, auto& app) { app.SecretFile = "wiki.secret"; },
       "oidc.clients[1].secret_file: a public client has no secret"},
      {[](auto& wiki, auto&) { wiki.SecretFile.clear(); },
       "oidc.clients[0]: want public: true or a secret_file"},
      {[](auto&, auto& app) { app.TokenEndpointAuthMethod = "client_secret_basic"; },
       "oidc.clients[1].token_endpoint_auth_method: a public client has no secret to send"},
      {[](auto& wiki, auto&) { wiki.TokenEndpointAuthMethod = "private_key_jwt"; },
       "oidc.clients[0].token_endpoint_auth_method: \"private_key_jwt\": want "
       "client_secret_basic or client_secret_post"},
      {[](auto& wiki, auto&) { wiki.RedirectURIs.clear(); },
       "oidc.clients[0].redirect_uris: want at least one URI"},
      {redirect("/oidc/callback"),
       "oidc.clients[0].redirect_uris[1]: \"/oidc/callback\": want an absolute URI"},
      {redirect("wiki.example.org/cb"),
       "oidc.clients[0].redirect_uris[1]: \"wiki.example.org/cb\": want an absolute URI"},
      {redirect("https://wiki.example.org/cb#top"),
       "oidc.clients[0].redirect_uris[1]: \"https://wiki.example.org/cb#top\": want no fragment"},
      {redirect("http://wiki.example.org/cb"),
       "oidc.clients[0].redirect_uris[1]: \"http://wiki.example.org/cb\": want https, or http "
       "only on a loopback host"},
      {redirect("http://127.0.0.1.example.org/cb"),
       "oidc.clients[0].redirect_uris[1]: \"http://127.0.0.1.example.org/cb\": want https, or "
       "http only on a loopback host"},
      {redirect("org.example.wiki:/cb"),
       "oidc.clients[0].redirect_uris[1]: \"org.example.wiki:/cb\": a private-use scheme is for "
       "public clients only"},
      {redirect("ftp://wiki.example.org/cb"),
       "oidc.clients[0].redirect_uris[1]: \"ftp://wiki.example.org/cb\": " + uri_choices},
      {[](auto&, auto& app) { app.RedirectURIs = {"javascript:alert(1)"}; },
       "oidc.clients[1].redirect_uris[0]: \"javascript:alert(1)\": " + uri_choices},
      {redirect("https://wiki.example.org:0/cb"),
       "oidc.clients[0].redirect_uris[1]: \"https://wiki.example.org:0/cb\": want a port from 1 "
       "to 65535"},
      {redirect("https://me@wiki.example.org/cb"),
       "oidc.clients[0].redirect_uris[1]: \"https://me@wiki.example.org/cb\": want no user "
       "information"},
      {redirect("https:///cb"), "oidc.clients[0].redirect_uris[1]: \"https:///cb\": want a host"},
      {redirect("https://wiki.example.org/a\nb"),
       "oidc.clients[0].redirect_uris[1]: \"https://wiki.example.org/a?b\": want no blank or "
       "control characters"},
      {[](auto& wiki, auto&) { wiki.PostLogoutRedirectURIs.push_back("http://wiki.example.org/"); },
       "oidc.clients[0].post_logout_redirect_uris[1]: \"http://wiki.example.org/\": want https, "
       "or http only on a loopback host"},
      {[](auto& wiki, auto&) { wiki.PostLogoutRedirectURIs = {"org.example.wiki:/bye"}; },
       "oidc.clients[0].post_logout_redirect_uris[0]: \"org.example.wiki:/bye\": a private-use "
       "scheme is for public clients only"},
      {[](auto& wiki, auto&) {
         // Without this flag the list would not count as given. The refusal points at position 1,
         // the first unknown name, and not at the list as a whole.
         wiki.HasScopes = true;
         wiki.Scopes = {"openid", "phone"};
       },
       "oidc.clients[0].scopes[1]: \"phone\": want openid, profile, email, groups or "
       "offline_access"},
      {[](auto& wiki, auto&) {
         wiki.HasAllow = true;
         // The position in the refusal is that in the settings: Staff is reported as groups[1],
         // although by byte value it would sort before staff.
         wiki.AllowGroups = {"staff", "Staff"};
       },
       "oidc.clients[0].allow.groups[1]: \"Staff\": want 1 to 64 of a-z, 0-9, '_', '.' and '-'"},
      {[](auto& wiki, auto&) { wiki.Consent = "never"; },
       "oidc.clients[0].consent: \"never\": want skip, once or always"},
      {[](auto&, auto& app) { app.RequirePKCE = false; },
       "oidc.clients[1].require_pkce: a public client always requires PKCE"},
      {[](auto& wiki, auto&) { wiki.SigningAlg = "HS256"; },
       "oidc.clients[0].signing_alg: \"HS256\": want RS256 or ES256"},
      {[](auto& wiki, auto&) { wiki.SigningAlg = "rs256"; },
       "oidc.clients[0].signing_alg: \"rs256\": want RS256 or ES256"},
      {[](auto& wiki, auto&) { wiki.SecretFile = "missing.secret"; },
       "oidc.clients[0].secret_file: client \"wiki\": cannot read \"missing.secret\": no such "
       "file or directory"},
  };
  for (const Case& c : cases) {
    // The rows have no name of their own, so the expected text identifies the failing one.
    SCOPED_TRACE(c.error);
    OidcConfig settings = Known();
    c.change(settings.Clients[0], settings.Clients[1]);
    const Result<std::vector<Client>> compiled = CompileClients(settings);
    ASSERT_FALSE(compiled.has_value());
    EXPECT_EQ(compiled.error().text(), c.error);
  }
}

TEST_F(ClientsTest, NoClientsReadNothing) {
  // Having no clients is valid and gives an empty list, not an error.
  const Result<std::vector<Client>> compiled = CompileClients(OidcConfig());
  ASSERT_TRUE(compiled.has_value());
  EXPECT_TRUE(compiled->empty());
}

TEST_F(ClientsTest, TheSecretFile) {
  struct Case {
    const char* name;
    std::string contents;
    std::string want;  // the secret; empty: refused with `error`
    std::string error;
  };
  // The refusal quotes the file name as it was passed, so the loop below must write and read the
  // file under the name s.
  const std::string short_text = "the secret in \"s\" is shorter than 32 bytes";
  // Exactly the shortest accepted length. The parentheses matter: braces would choose the
  // initializer-list constructor and make a string of two characters.
  const std::string thirty_two(32, 'k');
  // The length is counted after the line ending is removed: 31 letters and a CR fill 32 bytes and
  // are still refused. Blanks do count and are kept, so two in front and two behind make a secret
  // of 36 bytes. A file that starts with LF has an empty first line, and the long second one does
  // not help. 600 letters are fine, but 5000 without a line ending pass the limit of 4096 and get
  // their own text.
  const Case cases[] = {
      {"a line ending in LF", thirty_two + "\n", thirty_two, ""},
      {"no line ending at all", thirty_two, thirty_two, ""},
      {"CR LF", thirty_two + "\r\n", thirty_two, ""},
      {"blanks are part of the secret", "  " + thirty_two + " \t\n", "  " + thirty_two + " \t", ""},
      {"only the first line", thirty_two + "\nsecond line\n", thirty_two, ""},
      {"a first line that runs long", std::string(600, 'x') + "\nnext", std::string(600, 'x'), ""},
      {"one byte short", std::string(31, 'k') + "\n", "", short_text},
      {"short once the CR is gone", std::string(31, 'k') + "\r\n", "", short_text},
      {"an empty file", "", "", short_text},
      {"a long secret on the second line", "\n" + thirty_two + "\n", "", short_text},
      {"no line in reach", std::string(5000, 'x'), "",
       "the first line of \"s\" is longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file is rewritten in each round; opening it for output truncates it, so nothing of
    // a longer earlier case remains.
    Write("s", c.contents);
    const Result<std::string> read = ReadSecretFile("s");
    // No accepted secret can be empty, which leaves the empty string free to mark a refusal.
    if (c.want.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().text(), c.error);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(*read, c.want);
    }
  }

  // On Linux a directory can be opened for reading and only the read fails. That failure must not
  // pass for an empty file, which would be refused as too short.
  std::filesystem::create_directory("a-directory");
  const Result<std::string> directory = ReadSecretFile("a-directory");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().text(), "cannot read \"a-directory\": is a directory");
}

// The refusal names the client and the file; the secret never appears, whole or in part.
TEST_F(ClientsTest, ARefusedSecretIsNeverShown) {
  // At 24 bytes it is under the minimum, and its last word occurs in no part of the expected
  // message, so finding that word there would mean the secret had leaked.
  const std::string short_secret = "tooshort-but-distinctive";
  Write("short.secret", short_secret + "\n");
  OidcConfig settings = Known();
  settings.Clients[0].SecretFile = "short.secret";
  const Result<std::vector<Client>> compiled = CompileClients(settings);
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error().text(),
            "oidc.clients[0].secret_file: client \"wiki\": the secret in \"short.secret\" is "
            "shorter than 32 bytes");
  // The exact comparison above already implies this, but this check still holds its ground if the
  // wording there is changed.
  EXPECT_EQ(compiled.error().text().find("distinctive"), std::string::npos);
}

}  // namespace
}  // namespace corvane::oidc
