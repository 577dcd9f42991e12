// Load and its file-path guard: defaults, then the YAML file, then the environment, then a
// random signing key when none was configured.
#include "config/load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/errno_text.h"
#include "common/path.h"
#include "common/unique_fd.h"
#include "config/duration.h"
#include "config/listen_address.h"
#include "config/yaml_decode.h"
#include "config/yaml_scalar.h"
#include "database/postgres/postgres_url.h"
#include "log/log.h"

namespace corvane::config {
namespace {

constexpr std::string_view kDefaultConfigPath = "config.yaml";
constexpr std::size_t kSessionSecretBytes = 32;
// A configuration file is a few hundred bytes; the cap stops a path that names an endless
// source (a device, say) from eating memory, and bounds the decoder's node tree.
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

std::string_view Extension(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

Result<std::string> WorkingDirectory() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return Fail("getcwd: " + LowercaseErrnoText(ec.value()));
  return CleanPath(cwd.native());
}

bool IsWithin(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  return path == dir || (path.starts_with(dir) && path[dir.size()] == '/');
}

// The whole file, or the system's error naming the operation and the path.
Result<std::string> ReadFile(const std::string& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return Fail("open " + path + ": " + LowercaseErrnoText(errno));
  std::string contents;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read " + path + ": " + LowercaseErrnoText(errno));
    }
    if (n == 0) return contents;
    if (contents.size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
      return Fail("read " + path + ": file is larger than 1 MiB");
    }
    contents.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// A variable set to the empty text counts as unset.
std::optional<std::string> Lookup(const Getenv& getenv, std::string_view name) {
  std::optional<std::string> value = getenv(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Every "," separates two entries, so "a,," is three entries, the last two empty.
std::vector<std::string> SplitEmails(std::string_view list) {
  std::vector<std::string> entries;
  for (;;) {
    const std::size_t comma = list.find(',');
    entries.emplace_back(TrimAsciiSpace(list.substr(0, comma)));
    if (comma == std::string_view::npos) return entries;
    list.remove_prefix(comma + 1);
  }
}

void ApplyEnvironment(const Getenv& getenv, Config& config) {
  const auto text = [&](std::string_view name, std::string& target) {
    if (std::optional<std::string> value = Lookup(getenv, name)) target = std::move(*value);
  };
  text("WEBAUTHN_RP_ID", config.WebAuthn.RPID);
  text("WEBAUTHN_RESIDENT_KEY", config.WebAuthn.ResidentKey);
  text("DATABASE_PATH", config.Database.Path);
  text("DATABASE_URL", config.Database.Url);
  text("LISTEN_ADDRESS", config.Server.Address);
  text("WEB_ROOT", config.Server.WebRoot);
  text("SESSION_SECRET", config.Auth.SessionSecret);
  if (const std::optional<std::string> value = Lookup(getenv, "ALLOWED_EMAILS")) {
    config.Auth.AllowedEmails = SplitEmails(*value);
  }
  text("ADMIN_EMAIL", config.Auth.AdminEmail);
  text("COOKIE_DOMAIN", config.Auth.CookieDomain);
  text("DEFAULT_EMAIL", config.Auth.DefaultEmail);
  text("LOG_LEVEL", config.Log.Level);
  text("LOG_LINGER", config.Log.Linger);
  text("ENROLMENT_TTL", config.Auth.EnrolmentTTL);
  text("REAUTHENTICATION_WINDOW", config.Auth.ReauthenticationWindow);
  text("NOTIFY_WEBHOOK_URL", config.Notify.WebhookURL);
  text("NOTIFY_WEBHOOK_FORMAT", config.Notify.WebhookFormat);
  text("NOTIFY_QUEUE_SIZE", config.Notify.QueueSize);
  text("METRICS_ADDRESS", config.Metrics.Address);
}

// An emptied level (a null in the file) means the default, like an unset one.
Status CheckLogLevel(LogConfig& settings) {
  if (settings.Level.empty()) settings.Level = "debug";
  if (log::ThresholdFromName(settings.Level)) return {};
  return Fail("invalid log.level \"" + settings.Level + "\": want debug, info, warning or error",
              ErrorKind::kMismatch);
}

Status CheckLogLinger(LogConfig& settings) {
  if (settings.Linger.empty()) settings.Linger = LogConfig().Linger;
  if (log::LingerFromText(settings.Linger)) return {};
  return Fail("invalid log.linger \"" + settings.Linger +
                  "\": want 0 or a whole number of us or ms, at most 1s",
              ErrorKind::kMismatch);
}

// A misspelt requirement would otherwise create passkeys that cannot sign in without an address.
Status CheckResidentKey(const WebAuthnConfig& settings) {
  const std::string& value = settings.ResidentKey;
  if (value.empty() || value == "preferred" || value == "required") return {};
  return Fail(
      "invalid webauthn.resident_key \"" + value + "\": want preferred, required or an empty value",
      ErrorKind::kMismatch);
}

// An emptied duration (a null in the file) means the default, like an unset one.
Status CheckDuration(std::string_view key, std::string& value, std::string_view fallback) {
  if (value.empty()) value = fallback;
  if (auto parsed = ParseDuration(value); !parsed) {
    return Fail("invalid " + std::string(key) + " \"" + value + "\": " + parsed.error().text(),
                ErrorKind::kMismatch);
  }
  return {};
}

Status CheckAuthDurations(AuthConfig& settings) {
  const AuthConfig defaults;
  if (Status ttl =
          CheckDuration("auth.enrolment_ttl", settings.EnrolmentTTL, defaults.EnrolmentTTL);
      !ttl) {
    return ttl;
  }
  return CheckDuration("auth.reauthentication_window", settings.ReauthenticationWindow,
                       defaults.ReauthenticationWindow);
}

// An emptied front-end directory (a null in the file) means the default, like an unset one.
Status CheckServer(ServerConfig& settings) {
  if (settings.WebRoot.empty()) settings.WebRoot = ServerConfig().WebRoot;
  Result<std::string> address = ParseListenAddress(settings.Address);
  if (!address) return std::unexpected(std::move(address.error()));
  settings.Address = std::move(*address);
  return {};
}

// A URL selects PostgreSQL; refused here rather than by the first connection, and never
// quoted, since it may hold a password.
Status CheckDatabase(const DatabaseConfig& settings) {
  if (settings.Url.empty()) return {};
  if (!database::postgres::IsPostgresUrl(settings.Url)) {
    return Fail("invalid database.url: want a postgres:// or postgresql:// URL",
                ErrorKind::kMismatch);
  }
  if (auto parsed = database::postgres::PostgresUrl::Parse(settings.Url); !parsed) {
    return Fail("invalid database.url: " + parsed.error().text(), ErrorKind::kMismatch);
  }
  return {};
}

// ADMIN_SETUP_LINK takes any YAML 1.1 boolean spelling, as COOKIE_SECURE does.
Status ApplyAdminSetupLink(const Getenv& getenv, Config& config) {
  const std::optional<std::string> value = Lookup(getenv, "ADMIN_SETUP_LINK");
  if (!value) return {};
  const std::optional<bool> parsed = ParseYAMLBool(*value);
  if (!parsed) {
    return Fail("invalid ADMIN_SETUP_LINK: cannot unmarshal `" + *value + "` into bool",
                ErrorKind::kMismatch);
  }
  config.Auth.AdminSetupLink = *parsed;
  return {};
}

// COOKIE_SECURE takes what the YAML key takes; with no quoting in the environment, any
// YAML 1.1 boolean spelling is a boolean.
Status ApplyCookieSecure(const Getenv& getenv, Config& config) {
  const std::optional<std::string> value = Lookup(getenv, "COOKIE_SECURE");
  if (!value) return {};
  if (*value == "auto") {
    config.Auth.CookieSecure = CookieSecureMode::kAuto;
  } else if (const std::optional<bool> parsed = ParseYAMLBool(*value)) {
    config.Auth.CookieSecure = *parsed ? CookieSecureMode::kAlways : CookieSecureMode::kNever;
  } else {
    return Fail("invalid COOKIE_SECURE: cannot unmarshal `" + *value + "` into auto or bool",
                ErrorKind::kMismatch);
  }
  return {};
}

}  // namespace

std::optional<std::string> ProcessGetenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Status validateConfigPath(std::string_view path) {
  const std::string cleaned = CleanPath(path);
  if (cleaned.find("..") != std::string::npos) {
    return Fail("path traversal not allowed", ErrorKind::kMismatch);
  }
  const std::string_view ext = Extension(cleaned);
  if (ext != ".yaml" && ext != ".yml") {
    return Fail("only .yaml and .yml files are allowed", ErrorKind::kMismatch);
  }
  std::string absolute = cleaned;
  if (cleaned.front() != '/') {
    const Result<std::string> cwd = WorkingDirectory();
    if (!cwd) return std::unexpected(Wrap("failed to get absolute path: ", cwd.error()));
    absolute = CleanPath(*cwd + "/" + cleaned);
  }
  const Result<std::string> cwd = WorkingDirectory();
  if (!cwd) return std::unexpected(Wrap("failed to get working directory: ", cwd.error()));
  if (!IsWithin(absolute, *cwd)) {
    return Fail("config file must be in current directory or subdirectories", ErrorKind::kMismatch);
  }
  return {};
}

Result<Config> Load(const Getenv& getenv, const crypto::RandomSource& random,
                    std::vector<std::string>* warnings) {
  const std::string path = Lookup(getenv, "CONFIG_PATH").value_or(std::string(kDefaultConfigPath));
  if (Status valid = validateConfigPath(path); !valid) {
    return std::unexpected(Wrap("invalid config path: ", std::move(valid.error())));
  }

  Config config;
  // The file is opened under the cleaned name the guard judged, so an element followed by
  // ".." cannot lead through a symbolic link to somewhere the guard never saw.
  const std::string file = CleanPath(path);
  struct stat status{};
  // A missing file (or one behind a directory we may not search) leaves the defaults.
  if (::stat(file.c_str(), &status) == 0) {
    Result<std::string> contents = ReadFile(file);
    if (!contents) return std::unexpected(std::move(contents.error()));
    if (Status decoded = DecodeYAML(*contents, config, warnings); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
  }

  ApplyEnvironment(getenv, config);
  if (Status secure = ApplyCookieSecure(getenv, config); !secure) {
    return std::unexpected(std::move(secure.error()));
  }
  if (Status level = CheckLogLevel(config.Log); !level) {
    return std::unexpected(std::move(level.error()));
  }
  if (Status linger = CheckLogLinger(config.Log); !linger) {
    return std::unexpected(std::move(linger.error()));
  }
  if (Status resident = CheckResidentKey(config.WebAuthn); !resident) {
    return std::unexpected(std::move(resident.error()));
  }
  if (Status setup = ApplyAdminSetupLink(getenv, config); !setup) {
    return std::unexpected(std::move(setup.error()));
  }
  if (Status durations = CheckAuthDurations(config.Auth); !durations) {
    return std::unexpected(std::move(durations.error()));
  }
  if (Status server = CheckServer(config.Server); !server) {
    return std::unexpected(std::move(server.error()));
  }
  if (Status database = CheckDatabase(config.Database); !database) {
    return std::unexpected(std::move(database.error()));
  }

  if (config.Auth.SessionSecret.empty()) {
    std::string secret(kSessionSecretBytes, '\0');
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(secret.data()),
                                        secret.size());
    if (Status drawn = random(bytes); !drawn) {
      return std::unexpected(Wrap("failed to generate session secret: ", std::move(drawn.error())));
    }
    config.Auth.SessionSecret = std::move(secret);
  }
  return config;
}

}  // namespace corvane::config
