// Load and validateConfigPath, run inside a fresh temporary working directory per test.
#include "config/load.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_printer.h"
#include "support/test_support.h"

namespace corvane::config {
namespace {

namespace fs = std::filesystem;

// A fresh directory that becomes the working directory until the guard goes out of scope.
class TempWorkingDir {
 public:
  // dir_ is declared first and therefore already exists when its path is handed to cwd_. Swapping
  // the two members would read the path of an object not yet built.
  TempWorkingDir() : cwd_(dir_.path()) {}

  const fs::path& path() const { return dir_.path(); }

  // Writes `contents` to `name` under the directory, creating parent directories.
  void write(const fs::path& name, std::string_view contents) const {
    // A nested name such as "conf/service.yml" gets its folder from the next call. For a plain
    // "config.yaml" the parent is the temporary directory itself, and create_directories accepts a
    // directory that already exists.
    const fs::path target = dir_.path() / name;
    fs::create_directories(target.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // Load that follows sees the whole file. Binary mode writes the bytes exactly as the test
    // gives them.
    std::ofstream(target, std::ios::binary) << contents;
  }

 private:
  // Declared in this order so the working directory is left before the directory goes.
  test_support::TempDir dir_{"config-test"};
  test_support::ScopedWorkingDir cwd_;
};

using Env = std::map<std::string, std::string, std::less<>>;

// Stands in for the process environment, so variables set on the machine running the tests cannot
// reach Load through it. The map is moved into the returned closure, which therefore stays valid
// after the caller's temporary is gone.
Getenv envFrom(Env vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    // An absent name gives nullopt, while a name mapped to "" gives an empty string. The cases
    // saying that an empty variable counts as unset need this difference, because it is Load that
    // must treat the two alike.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

constexpr std::uint8_t kFixedByte = 0xA5;
// The length is the 32 bytes Load asks its random source for, as
// DrawsTheSessionSecretOnlyWhenNoneIsConfigured checks. A different length here would break each
// comparison with a drawn secret.
const std::string kFixedSecret(32, static_cast<char>(kFixedByte));

// Fills however many bytes are asked for with the same value and reports success, which makes a
// drawn secret predictable and lets whole Config values be compared.
Status fixedRandom(std::span<std::uint8_t> out) {
  std::ranges::fill(out, kFixedByte);
  return {};
}

// Fails without touching the buffer. The text comes back as the cause in
// FailingRandomSourceFailsLoad, so the two must change together.
Status failingRandom(std::span<std::uint8_t>) { return Fail("entropy source unavailable"); }

// The defaults as Load returns them when nothing is configured and the random source is fixed.
Config defaultsWithFixedSecret() {
  Config c;
  // A default Config differs from a loaded one in this field, since Load draws a secret when none
  // is configured. Without this line even the case with no file and no variables would not compare
  // equal.
  c.Auth.SessionSecret = kFixedSecret;
  return c;
}

// The three refusals of validateConfigPath. The path tests compare them with the whole error text,
// and the Load test finds them behind "invalid config path: " and again as the bare cause.
constexpr const char* kTraversal = "path traversal not allowed";
constexpr const char* kExtension = "only .yaml and .yml files are allowed";
constexpr const char* kOutside = "config file must be in current directory or subdirectories";

// The table also fixes the order of the checks. ".." has no accepted extension yet is refused for
// traversal, so that check comes first; "/" lies outside the working directory yet is refused for
// its extension, so the location is judged last.
TEST(ValidateConfigPath, JudgesTheCleanedPath) {
  struct Case {
    std::string path;
    std::optional<std::string> want;  // the refusal, or nullopt when accepted
  };
  TempWorkingDir cwd;
  const fs::path app = cwd.path() / "app";
  fs::create_directory(app);
  // Works one level below the temporary directory, so that the parent and a sibling are known
  // places outside the working directory. The guard still takes the process out of here when the
  // test ends.
  fs::current_path(app);
  // Cleaning works on the text alone: "sub/../config.yaml" becomes "config.yaml" and passes though
  // no "sub" exists, while "a/b/../../../x.yml" climbs three levels from a depth of two, leaving
  // "../x.yml". Two dots are refused even inside a name, as in "settings..yaml". The extension is
  // compared with its case, so "config.YAML" fails. "app2/config.yaml" shares its leading letters
  // with the working directory "app", which a plain prefix comparison would wrongly accept.
  const Case cases[] = {
      {"config.yaml", std::nullopt},
      {"conf/service.yml", std::nullopt},
      {"sub/../config.yaml", std::nullopt},
      {"./config.yaml", std::nullopt},
      {"a//b/./c.yaml", std::nullopt},
      {"config.yaml/", std::nullopt},
      {"missing/dir/config.yaml", std::nullopt},
      {(app / "config.yaml").string(), std::nullopt},
      {(app / "conf/../service.yml").string(), std::nullopt},
      {"../config.yaml", kTraversal},
      {"sub/../../config.yaml", kTraversal},
      {"a/b/../../../x.yml", kTraversal},
      {"settings..yaml", kTraversal},
      {"..", kTraversal},
      {"..hidden/config.yaml", kTraversal},
      {"config.json", kExtension},
      {"config.YAML", kExtension},
      {"config.Yml", kExtension},
      {"config", kExtension},
      {"config.yaml.bak", kExtension},
      {"config.yaml/.", std::nullopt},
      {"conf.yaml/settings", kExtension},
      {"", kExtension},
      {".", kExtension},
      {"/", kExtension},
      {(cwd.path() / "app2/config.yaml").string(), kOutside},
      {(cwd.path() / "config.yaml").string(), kOutside},
      {"/etc/corvane-test-does-not-exist/config.yaml", kOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    const Status status = validateConfigPath(c.path);
    if (!c.want) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // successful status.
      EXPECT_TRUE(status.has_value()) << status.error().text();
    } else {
      // Has to be an assertion that stops the test, because the next line reads error(), which
      // exists only on a failed status.
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().text(), *c.want);
    }
  }
}

// The root is a special case for a containment check: its path already ends in a slash, so adding
// another before comparing would look for "//" and match nothing. Neither file has to exist, as
// validateConfigPath judges the path and not the file.
TEST(ValidateConfigPath, RootWorkingDirectoryAdmitsEveryAbsolutePath) {
  TempWorkingDir cwd;
  fs::current_path("/");
  EXPECT_TRUE(validateConfigPath("/somewhere/else/config.yaml").has_value());
  EXPECT_TRUE(validateConfigPath("config.yml").has_value());
}

// The two paths fail at different steps. A relative path needs the working directory to become
// absolute; an absolute one gets past that and fails when the working directory is fetched to
// compare against. The differing prefixes show which step it was.
TEST(ValidateConfigPath, ReportsAnUnreadableWorkingDirectory) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"config.yaml", "failed to get absolute path: getcwd: no such file or directory"},
      {"/elsewhere/config.yaml",
       "failed to get working directory: getcwd: no such file or directory"},
  };
  TempWorkingDir cwd;
  const fs::path gone = cwd.path() / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  // Linux lets a process remove the empty directory it stands in. The process then has a working
  // directory without a name, and getcwd answers with ENOENT, the "no such file or directory" in
  // the expected texts.
  fs::remove(gone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Status status = validateConfigPath(c.path);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text(), c.want);
    // The system error must stay reachable as the cause and not only as part of the text. The
    // pointer is checked first because the next line dereferences it.
    ASSERT_NE(status.error().cause, nullptr);
    EXPECT_EQ(status.error().cause->text(), "getcwd: no such file or directory");
  }
}

// A missing configuration file is no error for Load, as a later test shows, so a failure here can
// only come from the path check. The wrapped error reads "invalid config path: " followed by the
// refusal, and the refusal alone is kept as the cause.
TEST(Load, RefusedPathsFailBeforeAnyFileIsRead) {
  struct Case {
    const char* configPath;
    const char* cause;
  };
  const Case cases[] = {
      {"../config.yaml", kTraversal},
      {"settings..yaml", kTraversal},
      {"config.json", kExtension},
      {"/etc/corvane-test-does-not-exist/config.yaml", kOutside},
  };
  TempWorkingDir cwd;
  // Both files exist and hold acceptable content, so it is their names that get them refused and
  // not a failed open or parse.
  cwd.write("settings..yaml", "database: {path: x.db}\n");
  cwd.write("config.json", "{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configPath);
    const Result<Config> config = Load(envFrom({{"CONFIG_PATH", c.configPath}}), fixedRandom);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().text(), std::string("invalid config path: ") + c.cause);
    ASSERT_NE(config.error().cause, nullptr);
    EXPECT_EQ(config.error().cause->text(), c.cause);
  }
}

// Each case starts from the defaults and describes only what changes, but the whole Config is
// compared. A setting that leaks into another field, or a field wrongly reset by the file or a
// variable, therefore fails the case too.
TEST(Load, LayersDefaultsFileAndEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    Env env;
    std::function<void(Config&)> want;  // applied to the defaults with the fixed secret
  };
  // Gives these fields values unlike their defaults, so that a value from the file can be told
  // from one never read. "off" is a boolean spelling here and must arrive as false.
  const std::string full =
      "webauthn:\n  rp_display_name: File\n  rp_id: file.example\n"
      "  rp_origins: [https://file.example]\n"
      "database:\n  path: file.db\n"
      "cors:\n  allowed_origins: [https://file.example]\n"
      "auth:\n  require_approval: off\n  allowed_emails: [file@example.com]\n"
      "  admin_email: admin@file.example\n  cookie_domain: file.example\n"
      "  default_email: default@file.example\n";
  // The expected effect of the document above; the two must be edited together. It captures
  // nothing and is applied to a given Config, so cases that add variables can call it first and
  // then put their own changes on top.
  const auto fromFull = [](Config& c) {
    c.WebAuthn = {"File", "file.example", {"https://file.example"}};
    c.Database.Path = "file.db";
    c.CORS.AllowedOrigins = {"https://file.example"};
    c.Auth.RequireApproval = false;
    c.Auth.AllowedEmails = {"file@example.com"};
    c.Auth.AdminEmail = "admin@file.example";
    c.Auth.CookieDomain = "file.example";
    c.Auth.DefaultEmail = "default@file.example";
  };
  // A file holding only a comment has no document and leaves the defaults, while "---" begins a
  // document whose value is null and empties the fields. "no-such-dir/../config.yaml" can only be
  // opened under its cleaned name, since the system would stop at the missing folder.
  // ALLOWED_EMAILS is split at commas before each piece is trimmed, and empty pieces stay: "a@x,,"
  // gives "a@x", "" and "". COOKIE_SECURE=auto expects the plain defaults, so it undoes the file's
  // false.
  const Case cases[] = {
      {"no file, no variables", {}, {}, [](Config&) {}},
      {"config.yaml by default", {{"config.yaml", full}}, {}, fromFull},
      {"empty CONFIG_PATH counts as unset",
       {{"config.yaml", full}},
       {{"CONFIG_PATH", ""}},
       fromFull},
      {"CONFIG_PATH names another file",
       {{"config.yaml", "database: {path: wrong.db}\n"}, {"conf/service.yml", full}},
       {{"CONFIG_PATH", "conf/service.yml"}},
       fromFull},
      {"CONFIG_PATH naming a missing file leaves the defaults",
       {{"config.yaml", full}},
       {{"CONFIG_PATH", "missing.yaml"}},
       [](Config&) {}},
      {"the cleaned name is opened",
       {{"config.yaml", full}},
       {{"CONFIG_PATH", "no-such-dir/../config.yaml"}},
       fromFull},
      {"comment-only file keeps the defaults",
       {{"config.yaml", "# nothing yet\n"}},
       {},
       [](Config&) {}},
      {"document start marker only empties every field",
       {{"config.yaml", "---\n"}},
       {},
       [](Config& c) {
         c = ClearedConfig();
         // ClearedConfig leaves the secret empty, and an empty secret counts as none, so Load
         // draws one from the fixed source.
         c.Auth.SessionSecret = kFixedSecret;
         c.Log.Level = log::Level::kDebug;              // an emptied level means the default
         c.Log.Linger = std::chrono::milliseconds(1);   // and so does an emptied linger
         c.Auth.EnrolmentTTL = std::chrono::hours(24);  // and an emptied duration
         c.Auth.ReauthenticationWindow = std::chrono::minutes(5);
         c.Server.WebRoot = "./web/";  // and an emptied front-end directory
       }},
      {"each variable overrides the file",
       {{"config.yaml", full}},
       {{"WEBAUTHN_RP_ID", "env.example"},
        {"DATABASE_PATH", "env.db"},
        {"SESSION_SECRET", "env-secret"},
        {"ALLOWED_EMAILS", "env@example.com"},
        {"ADMIN_EMAIL", "admin@env.example"},
        {"COOKIE_DOMAIN", "env.example"},
        {"DEFAULT_EMAIL", "default@env.example"}},
       [&](Config& c) {
         // The file's values go in first because variables replace single fields. The display
         // name, the origins and the approval switch have no variable in this case and must keep
         // what the file says.
         fromFull(c);
         c.WebAuthn.RPID = "env.example";
         c.Database.Path = "env.db";
         c.Auth.SessionSecret = "env-secret";
         c.Auth.AllowedEmails = {"env@example.com"};
         c.Auth.AdminEmail = "admin@env.example";
         c.Auth.CookieDomain = "env.example";
         c.Auth.DefaultEmail = "default@env.example";
       }},
      {"empty variables count as unset",
       {{"config.yaml", full}},
       {{"WEBAUTHN_RP_ID", ""},
        {"DATABASE_PATH", ""},
        {"ALLOWED_EMAILS", ""},
        {"ADMIN_EMAIL", ""},
        {"COOKIE_DOMAIN", ""},
        {"DEFAULT_EMAIL", ""}},
       fromFull},
      {"variables override the defaults without a file",
       {},
       {{"DATABASE_PATH", "env.db"}, {"ADMIN_EMAIL", "a@x"}},
       [](Config& c) {
         c.Database.Path = "env.db";
         c.Auth.AdminEmail = "a@x";
       }},
      {"values are taken verbatim",
       {},
       {{"ADMIN_EMAIL", " admin@x.org"}, {"WEBAUTHN_RP_ID", " id "}, {"DATABASE_PATH", "a,b"}},
       [](Config& c) {
         // The blanks around these values must survive and the comma in the path must not split
         // it. Trimming and splitting belong to ALLOWED_EMAILS, as the cases that follow show.
         c.Auth.AdminEmail = " admin@x.org";
         c.WebAuthn.RPID = " id ";
         c.Database.Path = "a,b";
       }},
      {"ALLOWED_EMAILS pieces are trimmed",
       {},
       {{"ALLOWED_EMAILS", " a@x , b@y "}},
       [](Config& c) { c.Auth.AllowedEmails = {"a@x", "b@y"}; }},
      {"ALLOWED_EMAILS trims tabs and line breaks",
       {},
       {{"ALLOWED_EMAILS", "\ta@x\r\n,\vb@y\f"}},
       [](Config& c) { c.Auth.AllowedEmails = {"a@x", "b@y"}; }},
      {"ALLOWED_EMAILS keeps empty pieces",
       {},
       {{"ALLOWED_EMAILS", "a@x,,"}},
       [](Config& c) { c.Auth.AllowedEmails = {"a@x", "", ""}; }},
      {"ALLOWED_EMAILS of commas and blanks",
       {},
       {{"ALLOWED_EMAILS", ", ,"}},
       [](Config& c) { c.Auth.AllowedEmails = {"", "", ""}; }},
      {"ALLOWED_EMAILS keeps order and duplicates",
       {},
       {{"ALLOWED_EMAILS", "b@y,a@x,b@y"}},
       [](Config& c) { c.Auth.AllowedEmails = {"b@y", "a@x", "b@y"}; }},
      {"ALLOWED_EMAILS replaces the file's list",
       {{"config.yaml", full}},
       {{"ALLOWED_EMAILS", "x@y,z@w"}},
       [&](Config& c) {
         fromFull(c);
         c.Auth.AllowedEmails = {"x@y", "z@w"};
       }},
      {"cookie_secure from the file",
       {{"config.yaml", "auth:\n  cookie_secure: yes\n"}},
       {},
       [](Config& c) { c.Auth.CookieSecure = CookieSecureMode::kAlways; }},
      {"COOKIE_SECURE takes any boolean spelling",
       {{"config.yaml", "auth:\n  cookie_secure: yes\n"}},
       {{"COOKIE_SECURE", "Off"}},
       [](Config& c) { c.Auth.CookieSecure = CookieSecureMode::kNever; }},
      {"COOKIE_SECURE=auto replaces the file's value",
       {{"config.yaml", "auth:\n  cookie_secure: false\n"}},
       {{"COOKIE_SECURE", "auto"}},
       [](Config&) {}},
      {"empty COOKIE_SECURE counts as unset",
       {{"config.yaml", "auth:\n  cookie_secure: false\n"}},
       {{"COOKIE_SECURE", ""}},
       [](Config& c) { c.Auth.CookieSecure = CookieSecureMode::kNever; }},
      {"session_secret from the file",
       {{"config.yaml", "auth:\n  session_secret: from-file\n"}},
       {},
       [](Config& c) { c.Auth.SessionSecret = "from-file"; }},
      {"an empty session_secret in the file draws a random one",
       {{"config.yaml", "auth:\n  session_secret: ''\n"}},
       {},
       [](Config&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that a config.yaml written for one cannot be picked up by
    // the next, whose point may be that there is no file.
    TempWorkingDir cwd;
    for (const auto& [name, contents] : c.files) cwd.write(name, contents);
    const Result<Config> got = Load(envFrom(c.env), fixedRandom);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    // The expectation is built the way Load layers its sources: defaults first, then the changes
    // the case describes. On a mismatch the PrintTo overload for Config writes out both values.
    Config want = defaultsWithFixedSecret();
    c.want(want);
    EXPECT_EQ(*got, want);
  }
}

// These errors reach the caller as they were made: the text has no prefix added by Load and there
// is no cause beneath it. Refused paths behave differently, being wrapped in "invalid config path:
// ".
TEST(Load, ReportsFileErrorsUnwrapped) {
  struct Case {
    const char* name;
    std::function<void(const TempWorkingDir&)> setUp;
    const char* want;
  };
  const Case cases[] = {
      {"a directory given as the file",
       [](const TempWorkingDir& d) { fs::create_directory(d.path() / "config.yaml"); },
       "read config.yaml: is a directory"},
      {"a file that cannot be opened",
       [](const TempWorkingDir& d) {
         // Opening a socket fails even for root, whom no permission bit stops.
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         // An assertion inside this lambda leaves only the lambda, not the test, and compiles
         // because the lambda returns nothing. If the setup fails, the test goes on to call Load
         // with the setup incomplete.
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const std::string path = (d.path() / "config.yaml").string();
         // Strictly less, so that at least one zero byte from the initialised addr remains behind
         // the copied path and ends it. The array is small, and a long temporary path could
         // otherwise run past its end.
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         std::copy(path.begin(), path.end(), addr.sun_path);
         // Binding creates the socket's entry in the file system under the name config.yaml.
         // Closing the descriptor does not remove that entry, so Load finds something there that
         // exists but cannot be opened, and reports ENXIO as "no such device or address".
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       },
       "open config.yaml: no such device or address"},
      {"a file too large to be configuration",
       [](const TempWorkingDir& d) {
         // Two leading characters, 1048576 times x and a line break make 1048579 bytes, three more
         // than 1 MiB. All of it is one YAML comment, so the size is the only thing to object to.
         d.write("config.yaml", "# " + std::string(1024 * 1024, 'x') + "\n");
       },
       "read config.yaml: file is larger than 1 MiB"},
      {"a syntax error", [](const TempWorkingDir& d) { d.write("config.yaml", "a: b: c\n"); },
       "yaml: line 1: illegal map value"},
      {"type errors",
       [](const TempWorkingDir& d) {
         // Two wrong values in one file: both must be reported in a single error, each with its
         // own line number, so reading cannot stop at the first.
         d.write("config.yaml", "auth:\n  require_approval: maybe\n  allowed_emails: a@x\n");
       },
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!str `maybe` into bool\n"
       "  line 3: cannot unmarshal !!str `a@x` into list of string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    c.setUp(cwd);
    const Result<Config> config = Load(envFrom({}), fixedRandom);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().text(), c.want);
    EXPECT_EQ(config.error().cause, nullptr);
  }
}

// The word auto must match exactly, so "Auto" is refused even though the boolean spelling "Off" is
// accepted elsewhere. "1" is no boolean here, and " true" shows that the variable is not trimmed
// before it is read.
TEST(Load, RefusesAnUnknownCookieSecureValue) {
  for (const char* value : {"maybe", "Auto", "1", " true"}) {
    SCOPED_TRACE(value);
    TempWorkingDir cwd;
    const Result<Config> config = Load(envFrom({{"COOKIE_SECURE", value}}), fixedRandom);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().text(), std::string("invalid COOKIE_SECURE: cannot unmarshal `") +
                                         value + "` into auto or bool");
  }
}

TEST(Load, PermissionProblems) {
  // Root may open files whatever their mode, so both halves of this test would see a readable file
  // and fail for no good reason.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  TempWorkingDir cwd;
  cwd.write("config.yaml", "database: {path: x.db}\n");
  // The file can still be found but not opened, which has to be an error: falling back to the
  // defaults here would silently ignore a configuration the operator wrote.
  fs::permissions(cwd.path() / "config.yaml", fs::perms::none);
  const Result<Config> unreadable = Load(envFrom({}), fixedRandom);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().text(), "open config.yaml: permission denied");

  // A directory that may not be searched hides the file: the defaults stand, no error.
  cwd.write("locked/config.yaml", "database: {path: x.db}\n");
  fs::permissions(cwd.path() / "locked", fs::perms::none);
  const Result<Config> hidden = Load(envFrom({{"CONFIG_PATH", "locked/config.yaml"}}), fixedRandom);
  // The permissions come back before any assertion can leave the test, because the temporary
  // directory cannot be emptied on cleanup while this folder is locked.
  fs::permissions(cwd.path() / "locked", fs::perms::owner_all);
  ASSERT_TRUE(hidden.has_value()) << hidden.error().text();
  EXPECT_EQ(*hidden, defaultsWithFixedSecret());
}

TEST(Load, DrawsTheSessionSecretOnlyWhenNoneIsConfigured) {
  TempWorkingDir cwd;
  int calls = 0;
  std::size_t requested = 0;
  // Wraps fixedRandom and notes how often it is called and how many bytes are wanted. It holds
  // references to the two counters above, so it must not outlive this test.
  const crypto::RandomSource counting = [&](std::span<std::uint8_t> out) {
    ++calls;
    requested = out.size();
    return fixedRandom(out);
  };

  const Result<Config> drawn = Load(envFrom({}), counting);
  ASSERT_TRUE(drawn.has_value()) << drawn.error().text();
  // Exactly one draw: the secret is fetched in a single request of 32 bytes and not pieced
  // together from several.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(requested, 32u);
  EXPECT_EQ(drawn->Auth.SessionSecret, kFixedSecret);

  // A configured secret never touches the random source, so its failure cannot matter.
  const Result<Config> fromEnv = Load(envFrom({{"SESSION_SECRET", "k"}}), failingRandom);
  ASSERT_TRUE(fromEnv.has_value()) << fromEnv.error().text();
  EXPECT_EQ(fromEnv->Auth.SessionSecret, "k");
}

// Without a secret Load has to fail, not go on with an empty or half-filled one. The source's own
// error stays available as the cause beneath the added prefix.
TEST(Load, FailingRandomSourceFailsLoad) {
  TempWorkingDir cwd;
  const Result<Config> config = Load(envFrom({}), failingRandom);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(), "failed to generate session secret: entropy source unavailable");
  ASSERT_NE(config.error().cause, nullptr);
  EXPECT_EQ(config.error().cause->text(), "entropy source unavailable");
}

TEST(Load, EachStartDrawsAFreshSecret) {
  TempWorkingDir cwd;
  // No random source is passed, so Load uses its default one, and the empty environment and
  // directory guarantee that a secret must be drawn. Two independent draws of 32 random bytes
  // agree with a chance of 1 in 2 to the power of 256, so the inequality below is not a flaky
  // check.
  const Result<Config> first = Load(envFrom({}));
  const Result<Config> second = Load(envFrom({}));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(first->Auth.SessionSecret.size(), 32u);
  EXPECT_EQ(second->Auth.SessionSecret.size(), 32u);
  EXPECT_NE(first->Auth.SessionSecret, second->Auth.SessionSecret);
}

// The threshold comes from log.level, LOG_LEVEL over it; a name the structured log does not
// use as a threshold stops the start instead of silently logging at some other level.
TEST(Load, LogLevel) {
  // Exactly one of the two want fields is set in each case, and a null want_level is what selects
  // the failure branch below.
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    const char* want_level;  // nullptr: Load fails with want_error
    const char* want_error;
  };
  // The null level differs from the unknown names: it empties the setting, which then means the
  // default, whereas "INFO" and "trace" are texts and must be refused. The refusal names the
  // setting log.level even when the bad value came from LOG_LEVEL.
  const Case cases[] = {
      {"debug by default", nullptr, {}, "debug", nullptr},
      {"from the file", "log:\n  level: warning\n", {}, "warning", nullptr},
      {"the environment wins",
       "log: {level: warning}\n",
       {{"LOG_LEVEL", "error"}},
       "error",
       nullptr},
      {"an empty variable counts as unset",
       "log: {level: info}\n",
       {{"LOG_LEVEL", ""}},
       "info",
       nullptr},
      {"a null level is the default", "log: {level: ~}\n", {}, "debug", nullptr},
      {"an unknown name",
       nullptr,
       {{"LOG_LEVEL", "verbose"}},
       nullptr,
       "invalid log.level \"verbose\": want debug, info, warning or error"},
      {"names are exact",
       "log: {level: INFO}\n",
       {},
       nullptr,
       "invalid log.level \"INFO\": want debug, info, warning or error"},
      {"not a threshold",
       "log: {level: trace}\n",
       {},
       nullptr,
       "invalid log.level \"trace\": want debug, info, warning or error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    if (c.want_level != nullptr) {
      ASSERT_TRUE(config.has_value()) << config.error().text();
      // Compared by name, so the table can use the spelling an operator would write.
      EXPECT_EQ(log::LevelName(config->Log.Level), c.want_level);
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error().text(), c.want_error);
    }
  }
}

// database.url, DATABASE_URL over it: a URL selects PostgreSQL, and one that is not refused
// here never reaches a log line, since it may carry a password.
TEST(Load, DatabaseUrl) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    const char* want_url;  // nullptr: Load fails with an error starting with want_error
    const char* want_error;
  };
  const Case cases[] = {
      {"SQLite by default", nullptr, {}, "", nullptr},
      {"from the file",
       "database: {url: \"postgres://app:pw@db/corvane\"}\n",
       {},
       "postgres://app:pw@db/corvane",
       nullptr},
      {"the environment wins",
       "database: {url: \"postgres://app:pw@db/corvane\"}\n",
       {{"DATABASE_URL", "postgresql://other@/corvane?host=/run/postgresql"}},
       "postgresql://other@/corvane?host=/run/postgresql",
       nullptr},
      {"an empty variable counts as unset",
       "database: {url: \"postgres://db/corvane\"}\n",
       {{"DATABASE_URL", ""}},
       "postgres://db/corvane",
       nullptr},
      {"a null URL is SQLite", "database: {url: ~}\n", {}, "", nullptr},
      {"another scheme",
       nullptr,
       {{"DATABASE_URL", "mysql://app:pw@db/corvane"}},
       nullptr,
       "invalid database.url: want a postgres:// or postgresql:// URL"},
      {"a file path",
       "database: {url: corvane.db}\n",
       {},
       nullptr,
       "invalid database.url: want a postgres:// or postgresql:// URL"},
      {"a bad port",
       nullptr,
       {{"DATABASE_URL", "postgres://app:pw@db:0/x"}},
       nullptr,
       "invalid database.url: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    if (c.want_url != nullptr) {
      ASSERT_TRUE(config.has_value()) << config.error().text();
      EXPECT_EQ(config->Database.Url, c.want_url);
      // The SQLite path keeps its default whichever URL is given, so setting database.url does not
      // disturb database.path.
      EXPECT_EQ(config->Database.Path, "corvane.db");
    } else {
      ASSERT_FALSE(config.has_value());
      // Only the beginning is compared, because the bad port case leaves the detail after "invalid
      // database.url: " open.
      EXPECT_THAT(config.error().text(), ::testing::StartsWith(c.want_error));
      // The refused URLs that carry credentials contain "app:pw@", so finding "pw@" in the error
      // would mean that it quotes the URL. Other refusals do quote the bad value, which makes this
      // an exception worth keeping when error texts are changed.
      EXPECT_EQ(config.error().text().find("pw@"), std::string::npos);
    }
  }
}

// log.linger, LOG_LINGER over it: only the spellings the log reads, so a typo cannot leave
// lines waiting far longer than the operator meant.
TEST(Load, LogLinger) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    std::optional<microseconds> want_linger;  // nullopt: Load fails with want_error
  };
  // The limit is inclusive: 1000ms passes and 1001ms does not. "1s" is the same length of time as
  // 1000ms but is refused for its unit. A bare "0" is accepted as no wait at all, while a bare "5"
  // fails for want of a unit. Expected values are held in microseconds, so milliseconds(1) is
  // stored as 1000.
  const Case cases[] = {
      {"1ms by default", nullptr, {}, milliseconds(1)},
      {"from the file", "log:\n  linger: 250us\n", {}, microseconds(250)},
      {"the environment wins", "log: {linger: 2ms}\n", {{"LOG_LINGER", "0"}}, microseconds(0)},
      {"an empty variable counts as unset",
       "log: {linger: 3ms}\n",
       {{"LOG_LINGER", ""}},
       milliseconds(3)},
      {"a null linger is the default", "log: {linger: ~}\n", {}, milliseconds(1)},
      {"one second at most", nullptr, {{"LOG_LINGER", "1000ms"}}, milliseconds(1000)},
      {"beyond a second", nullptr, {{"LOG_LINGER", "1001ms"}}, std::nullopt},
      {"no unit", "log: {linger: 5}\n", {}, std::nullopt},
      {"a unit the log does not read", nullptr, {{"LOG_LINGER", "1s"}}, std::nullopt},
      {"a fraction", nullptr, {{"LOG_LINGER", "0.5ms"}}, std::nullopt},
      {"a sign", nullptr, {{"LOG_LINGER", "-1ms"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    if (c.want_linger) {
      ASSERT_TRUE(config.has_value()) << config.error().text();
      EXPECT_EQ(config->Log.Linger, *c.want_linger);
    } else {
      ASSERT_FALSE(config.has_value());
      // The start of the text shows which setting was refused; the wording after the quoted value
      // is left open. The kind is checked as well, so that callers can tell a refused value by it.
      EXPECT_TRUE(config.error().text().starts_with("invalid log.linger \""))
          << config.error().text();
      EXPECT_EQ(config.error().kind, ErrorKind::kMismatch);
    }
  }
}

// webauthn.resident_key, WEBAUTHN_RESIDENT_KEY over it: a name the creation options do not
// know stops the start, since the passkeys it would make might not be discoverable.
TEST(Load, ResidentKey) {
  // A null want marks a failing case, while an empty want is a success in which no preference is
  // set. Leaving the setting out and giving an empty text in the file must both lead there.
  const struct {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    const char* want;  // nullptr: Load fails with want_error
    const char* want_error;
  } cases[] = {
      {"left out by default", nullptr, {}, "", nullptr},
      {"from the file", "webauthn: {resident_key: preferred}\n", {}, "preferred", nullptr},
      {"the environment wins",
       "webauthn: {resident_key: preferred}\n",
       {{"WEBAUTHN_RESIDENT_KEY", "required"}},
       "required",
       nullptr},
      {"an empty text in the file", "webauthn: {resident_key: \"\"}\n", {}, "", nullptr},
      {"names are exact",
       nullptr,
       {{"WEBAUTHN_RESIDENT_KEY", "Required"}},
       nullptr,
       "invalid webauthn.resident_key \"Required\": want preferred, required or an empty value"},
      {"discouraged is not offered",
       "webauthn: {resident_key: discouraged}\n",
       {},
       nullptr,
       "invalid webauthn.resident_key \"discouraged\": want preferred, required or an empty "
       "value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    // Tests the pointer and not the text: with an emptiness test the cases that expect "" would
    // land in the failure branch.
    if (c.want != nullptr) {
      ASSERT_TRUE(config.has_value()) << config.error().text();
      EXPECT_EQ(config->WebAuthn.ResidentKey, c.want);
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error().text(), c.want_error);
    }
  }
}

// auth.enrolment_ttl and auth.admin_setup_link: file, then environment; a duration that is not
// digits and a unit stops the start with the setting's name, as a bad log level does.
TEST(Load, EnrolmentSettings) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    seconds want_ttl;  // zero: Load fails with want_error
    bool want_setup_link;
    const char* want_error;
  };
  // 15m is 15 times 60, so 900 seconds, and 7d is 7 times 86400. The twenty-digit number of days
  // does not fit in 64 bits, so the parser has to notice before the value wraps round to something
  // short and plausible. Zero has its own message, since "0m" is written correctly and only its
  // value is refused.
  const Case cases[] = {
      {"defaults", nullptr, {}, seconds(86400), false, nullptr},
      {"from the file",
       "auth: {enrolment_ttl: 15m, admin_setup_link: true}\n",
       {},
       seconds(900),
       true,
       nullptr},
      {"the environment wins",
       "auth: {enrolment_ttl: 15m, admin_setup_link: true}\n",
       {{"ENROLMENT_TTL", "7d"}, {"ADMIN_SETUP_LINK", "false"}},
       seconds(7 * 86400),
       false,
       nullptr},
      {"seconds", nullptr, {{"ENROLMENT_TTL", "1s"}}, seconds(1), false, nullptr},
      {"a null ttl is the default",
       "auth: {enrolment_ttl: ~}\n",
       {},
       seconds(86400),
       false,
       nullptr},
      {"no unit",
       nullptr,
       {{"ENROLMENT_TTL", "90"}},
       seconds(0),
       false,
       "invalid auth.enrolment_ttl \"90\": want digits followed by s, m, h or d"},
      {"a unit of its own",
       "auth: {enrolment_ttl: 2w}\n",
       {},
       seconds(0),
       false,
       "invalid auth.enrolment_ttl \"2w\": want digits followed by s, m, h or d"},
      {"a sign",
       nullptr,
       {{"ENROLMENT_TTL", "-1h"}},
       seconds(0),
       false,
       "invalid auth.enrolment_ttl \"-1h\": want digits followed by s, m, h or d"},
      {"a blank",
       nullptr,
       {{"ENROLMENT_TTL", "1 h"}},
       seconds(0),
       false,
       "invalid auth.enrolment_ttl \"1 h\": want digits followed by s, m, h or d"},
      {"zero",
       nullptr,
       {{"ENROLMENT_TTL", "0m"}},
       seconds(0),
       false,
       "invalid auth.enrolment_ttl \"0m\": must be longer than zero"},
      {"no wrap-around",
       nullptr,
       {{"ENROLMENT_TTL", "99999999999999999999d"}},
       seconds(0),
       false,
       "invalid auth.enrolment_ttl \"99999999999999999999d\": longer than 100 years"},
      {"the switch takes booleans only",
       nullptr,
       {{"ADMIN_SETUP_LINK", "sometimes"}},
       seconds(0),
       false,
       "invalid ADMIN_SETUP_LINK: cannot unmarshal `sometimes` into bool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    // The error decides the branch here, and the want_ttl of a failing case is just a filler that
    // is not compared.
    if (c.want_error == nullptr) {
      ASSERT_TRUE(config.has_value()) << config.error().text();
      EXPECT_EQ(config->Auth.EnrolmentTTL, c.want_ttl);
      EXPECT_EQ(config->Auth.AdminSetupLink, c.want_setup_link);
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error().text(), c.want_error);
    }
  }
}

// auth.reauthentication_window: file, then environment, read by the parser of the other
// durations and refused in its own name.
TEST(Load, ReauthenticationWindow) {
  using std::chrono::seconds;
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    seconds want;            // when want_error is null
    const char* want_error;  // null: Load succeeds
  };
  // "300" is refused even though 300 seconds is the default: a number without a unit is not taken
  // as seconds. Null, by contrast, is accepted and gives that default back.
  const Case cases[] = {
      {"five minutes by default", nullptr, {}, seconds(300), nullptr},
      {"from the file", "auth: {reauthentication_window: 90s}\n", {}, seconds(90), nullptr},
      {"the environment wins",
       "auth: {reauthentication_window: 90s}\n",
       {{"REAUTHENTICATION_WINDOW", "1h"}},
       seconds(3600),
       nullptr},
      {"a null window is the default",
       "auth: {reauthentication_window: ~}\n",
       {},
       seconds(300),
       nullptr},
      {"no unit",
       nullptr,
       {{"REAUTHENTICATION_WINDOW", "300"}},
       seconds(0),
       "invalid auth.reauthentication_window \"300\": want digits followed by s, m, h or d"},
      {"zero",
       "auth: {reauthentication_window: 0s}\n",
       {},
       seconds(0),
       "invalid auth.reauthentication_window \"0s\": must be longer than zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    if (c.want_error == nullptr) {
      ASSERT_TRUE(config.has_value()) << config.error().text();
      // The comparison is between durations and not texts, so "1h" from the environment and
      // seconds(3600) are equal.
      EXPECT_EQ(config->Auth.ReauthenticationWindow, c.want);
    } else {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error().text(), c.want_error);
    }
  }
}

// notify.*, NOTIFY_* over them: Load parses the format and the queue size; the URL stays text
// for the notify module to read.
TEST(Load, NotifySettings) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    NotifyConfig want;
  };
  // A null section and null members behave alike for the format and the queue size, which go back
  // to kJSON and 1000. Setting those two alone also leaves a given URL in place, as the last case
  // shows. 100000 is the largest queue accepted; NotifyRefusals tries 100001.
  const Case cases[] = {
      {"off by default", nullptr, {}, NotifyConfig{"", WebhookFormat::kJSON, 1000}},
      {"from the file",
       "notify:\n  webhook_url: https://hooks.example/t?k=1\n  webhook_format: ntfy\n"
       "  queue_size: 5\n",
       {},
       NotifyConfig{"https://hooks.example/t?k=1", WebhookFormat::kNtfy, 5}},
      {"the environment wins",
       "notify: {webhook_url: http://a.example/, webhook_format: ntfy, queue_size: 5}\n",
       {{"NOTIFY_WEBHOOK_URL", "http://b.example/"},
        {"NOTIFY_WEBHOOK_FORMAT", "slack"},
        {"NOTIFY_QUEUE_SIZE", "9"}},
       NotifyConfig{"http://b.example/", WebhookFormat::kSlack, 9}},
      {"the largest queue",
       nullptr,
       {{"NOTIFY_QUEUE_SIZE", "100000"}},
       NotifyConfig{"", WebhookFormat::kJSON, 100000}},
      {"a null section empties the URL, and emptied values are the defaults",
       "notify: ~\n",
       {},
       NotifyConfig{"", WebhookFormat::kJSON, 1000}},
      {"emptied values are the defaults",
       "notify: {webhook_url: http://h.example/, webhook_format: '', queue_size: ~}\n",
       {},
       NotifyConfig{"http://h.example/", WebhookFormat::kJSON, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    // Compares the whole section, so a variable that sets one member must leave the other two as
    // they were.
    EXPECT_EQ(config->Notify, c.want);
  }
}

// A refused format or queue size stops Load, even without a URL; given `late`, the first of them
// goes there and Load goes on, so the start can name it after the access rules.
TEST(Load, NotifyRefusals) {
  // The last case has two bad values at once. Only one error can be returned, and it must be the
  // one about the format, which keeps the message the same from one start to the next.
  const struct {
    const char* name;
    Env env;
    const char* want;
  } cases[] = {
      {"an unknown format stops even without a URL",
       {{"NOTIFY_WEBHOOK_FORMAT", "xml"}},
       "invalid notify.webhook_format \"xml\": want json, ntfy or slack"},
      {"a zero queue",
       {{"NOTIFY_QUEUE_SIZE", "0"}},
       "invalid notify.queue_size \"0\": want a whole number from 1 to 100000"},
      {"too large a queue",
       {{"NOTIFY_QUEUE_SIZE", "100001"}},
       "invalid notify.queue_size \"100001\": want a whole number from 1 to 100000"},
      {"not a number",
       {{"NOTIFY_QUEUE_SIZE", "ten"}},
       "invalid notify.queue_size \"ten\": want a whole number from 1 to 100000"},
      {"a sign",
       {{"NOTIFY_QUEUE_SIZE", "-5"}},
       "invalid notify.queue_size \"-5\": want a whole number from 1 to 100000"},
      {"the format is named before the queue",
       {{"NOTIFY_WEBHOOK_FORMAT", "xml"}, {"NOTIFY_QUEUE_SIZE", "0"}},
       "invalid notify.webhook_format \"xml\": want json, ntfy or slack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    // The same environment is loaded twice. This first call passes no place for a late error, so
    // the refusal ends Load.
    const Result<Config> refused = Load(envFrom(c.env), fixedRandom);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), c.want);
    EXPECT_EQ(refused.error().kind, ErrorKind::kMismatch);

    std::optional<Error> late;
    // The second call does pass one. Load must now succeed, and the caller has to look at late
    // itself, because the returned Config gives no sign that a notify setting was refused.
    const Result<Config> loaded = Load(envFrom(c.env), fixedRandom, nullptr, &late);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->text(), c.want);
  }

  // An error of another section still stops Load first.
  TempWorkingDir cwd;
  std::optional<Error> late;
  // Both settings are bad, and the log level is not among the errors that may be put off. Load
  // must fail with it even though late is given.
  const Result<Config> config =
      Load(envFrom({{"NOTIFY_WEBHOOK_FORMAT", "xml"}, {"LOG_LEVEL", "loud"}}), fixedRandom, nullptr,
           &late);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text(),
            "invalid log.level \"loud\": want debug, info, warning or error");
}

// server.address and server.web_root: file, then environment; an address that is not an IP
// literal stops the start with the setting's name, before anything listens.
TEST(Load, ServerSettings) {
  // Brackets are dropped from "[::1]", so Server.Address holds the bare literal. The web root
  // "../front" is accepted, unlike a CONFIG_PATH that leaves the working directory: that rule
  // covers the configuration file only.
  const struct {
    const char* name;
    const char* file;  // nullptr: no file
    Env env;
    const char* want_address;
    const char* want_web_root;
  } accepted[] = {
      {"defaults", nullptr, {}, "", "./web/"},
      {"from the file",
       "server: {address: 127.0.0.1, web_root: /usr/share/corvane/web}\n",
       {},
       "127.0.0.1",
       "/usr/share/corvane/web"},
      {"the environment wins",
       "server: {address: 127.0.0.1, web_root: site}\n",
       {{"LISTEN_ADDRESS", "::1"}, {"WEB_ROOT", "../front"}},
       "::1",
       "../front"},
      {"brackets around IPv6 are dropped", nullptr, {{"LISTEN_ADDRESS", "[::1]"}}, "::1", "./web/"},
      {"every IPv6 interface", nullptr, {{"LISTEN_ADDRESS", "::"}}, "::", "./web/"},
      {"a null web_root is the default", "server: {web_root: ~}\n", {}, "", "./web/"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    if (c.file != nullptr) cwd.write("config.yaml", c.file);
    const Result<Config> config = Load(envFrom(c.env), fixedRandom);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    // An empty address is a valid result, the one that stands for every interface, so the default
    // must not be turned into a literal such as "::".
    EXPECT_EQ(config->Server.Address, c.want_address);
    EXPECT_EQ(config->Server.WebRoot, c.want_web_root);
  }

  // Each refused text comes back in the failure as it was written.
  const struct {
    const char* name;
    const char* address;
    bool in_file;  // else in LISTEN_ADDRESS
  } refused[] = {
      {"a host name", "localhost", false},
      {"an address with a port", "127.0.0.1:8080", true},
      {"brackets around IPv4", "[127.0.0.1]", false},
      {"a short IPv4 form", "127.1", false},
      {"an unclosed bracket", "[::1", true},
      {"empty brackets", "[]", false},
      {"a zone", "fe80::1%eth0", false},
  };
  // Covers both sources, as the refusal must read the same whether the address came from the file
  // or from LISTEN_ADDRESS.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    TempWorkingDir cwd;
    Env env;
    if (c.in_file) {
      // The quotes are needed: an unquoted "[::1" would open a YAML list, and the load would fail
      // on syntax before the address was looked at.
      cwd.write("config.yaml", std::string("server: {address: \"") + c.address + "\"}\n");
    } else {
      env["LISTEN_ADDRESS"] = c.address;
    }
    const Result<Config> config = Load(envFrom(env), fixedRandom);
    ASSERT_FALSE(config.has_value());
    // The address appears with its brackets, port or zone still on it, so the operator can find
    // the text in the configuration. The message names server.address for a bad LISTEN_ADDRESS
    // too.
    EXPECT_EQ(config.error().text(),
              std::string("invalid server.address \"") + c.address +
                  "\": want an IPv4 or IPv6 address such as 127.0.0.1 or ::1, or an empty value "
                  "for every interface");
  }
}

}  // namespace
}  // namespace corvane::config
