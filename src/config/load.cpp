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
#include <type_traits>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/errno_text.h"
#include "common/path.h"
#include "common/unique_fd.h"
#include "config/settings.h"
#include "config/yaml_decode.h"
#include "config/yaml_scalar.h"

namespace corvane::config {
namespace {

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

// A variable's text onto the setting: taken as written, or read as the file's booleans are;
// with no quoting in the environment, any YAML 1.1 boolean spelling is a boolean.
Status ApplyVariable(const Setting& setting, std::string value, Config& config,
                     WrittenTexts& written) {
  return std::visit(
      [&](const auto& held) -> Status {
        using Value = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Value, TextValue>) {
          held.field(config) = std::move(value);
        } else if constexpr (std::is_same_v<Value, ListValue>) {
          held.field(config) = SplitEmails(value);
        } else if constexpr (std::is_same_v<Value, BoolValue>) {
          const std::optional<bool> parsed = ParseYAMLBool(value);
          if (!parsed) {
            return Fail("invalid " + std::string(setting.env) + ": cannot unmarshal `" + value +
                            "` into bool",
                        ErrorKind::kMismatch);
          }
          held.field(config) = *parsed;
        } else if constexpr (std::is_same_v<Value, CookieSecureValue>) {
          if (value == "auto") {
            held.field(config) = CookieSecureMode::kAuto;
          } else if (const std::optional<bool> parsed = ParseYAMLBool(value)) {
            held.field(config) = *parsed ? CookieSecureMode::kAlways : CookieSecureMode::kNever;
          } else {
            return Fail("invalid " + std::string(setting.env) + ": cannot unmarshal `" + value +
                            "` into auto or bool",
                        ErrorKind::kMismatch);
          }
        } else if constexpr (std::is_same_v<Value, ParsedValue>) {
          written[setting.key] = std::move(value);
        }
        return {};
      },
      setting.value);
}

// The setting's value as the record keeps it. An emptied value that means the default (a null
// in the file) takes it, like an unset one.
Status Judge(const Setting& setting, Config& config, const WrittenTexts& written) {
  return std::visit(
      [&](const auto& held) -> Status {
        using Value = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Value, TextValue>) {
          std::string& text = held.field(config);
          if (held.empty_is_default && text.empty()) text = setting.default_value;
          if (held.check == nullptr) return {};
          Result<std::string> checked = held.check(setting.key, text);
          if (!checked) return std::unexpected(std::move(checked.error()));
          text = std::move(*checked);
        } else if constexpr (std::is_same_v<Value, ParsedValue>) {
          const auto given = written.find(setting.key);
          std::string_view text = given == written.end() ? "" : std::string_view(given->second);
          if (text.empty()) text = setting.default_value;
          return held.parse(setting.key, text, config);
        }
        return {};
      },
      setting.value);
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

Status CompleteSettings(Config& config, const WrittenTexts& written_by_file, const Getenv& getenv,
                        std::optional<Error>* late) {
  WrittenTexts written = written_by_file;
  for (const Setting& setting : Settings()) {
    if (!setting.env.empty()) {
      if (std::optional<std::string> value = Lookup(getenv, setting.env)) {
        if (Status applied = ApplyVariable(setting, std::move(*value), config, written); !applied) {
          return applied;
        }
      }
    }
    Status judged = Judge(setting, config, written);
    if (judged) continue;
    if (!setting.judged_late || late == nullptr) return judged;
    if (!*late) *late = std::move(judged.error());
  }
  return {};
}

Result<Config> Load(const Getenv& getenv, const crypto::RandomSource& random,
                    std::vector<std::string>* warnings, std::optional<Error>* late) {
  const Setting& config_path = SettingOfVariable("CONFIG_PATH");
  const std::string path =
      Lookup(getenv, config_path.env).value_or(std::string(config_path.default_value));
  if (Status valid = validateConfigPath(path); !valid) {
    return std::unexpected(Wrap("invalid config path: ", std::move(valid.error())));
  }

  Config config;
  WrittenTexts written;
  // The file is opened under the cleaned name the guard judged, so an element followed by
  // ".." cannot lead through a symbolic link to somewhere the guard never saw.
  const std::string file = CleanPath(path);
  struct stat status{};
  // A missing file (or one behind a directory we may not search) leaves the defaults.
  if (::stat(file.c_str(), &status) == 0) {
    Result<std::string> contents = ReadFile(file);
    if (!contents) return std::unexpected(std::move(contents.error()));
    if (Status decoded = DecodeYAML(*contents, config, written, warnings); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
  }

  if (Status completed = CompleteSettings(config, written, getenv, late); !completed) {
    return std::unexpected(std::move(completed.error()));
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
