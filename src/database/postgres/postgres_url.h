// The database URL an operator writes for the PostgreSQL engine: checked before it reaches
// libpq, and shown in log lines with its secrets hidden.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace corvane::database::postgres {

// True when `text` starts with one of the two schemes libpq reads as a URL; anything else is
// a file path for the SQLite engine.
bool IsPostgresUrl(std::string_view text);

// postgres[ql]://[user[:password]@][host[:port][,host[:port]...]][/database][?key=value&...]
//
// The form libpq reads, parsed with libpq's boundaries (the user part ends at the first '@'
// before any '/', a host may be an IPv6 literal in brackets) but stricter where libpq's reading
// is a likely mistake: no blank or control byte anywhere, no '@' or '?' inside the user part,
// no NUL from a percent escape, ports 1 to 65535, every query item key=value with a key given
// once, and sslmode one of libpq's six. libpq is handed the text as it came; this value is for
// refusing a bad setting at start and for the redacted form.
class PostgresUrl {
 public:
  struct Host {
    std::string name;  // decoded; empty for libpq's default (the local socket)
    std::optional<int> port;
    bool operator==(const Host&) const = default;
  };

  // A failure's text never quotes the URL, which may hold a password.
  static Result<PostgresUrl> Parse(std::string_view text);

  const std::string& text() const { return text_; }
  const std::string& user() const { return user_; }
  const std::optional<std::string>& password() const { return password_; }
  const std::vector<Host>& hosts() const { return hosts_; }
  const std::string& database() const { return database_; }
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }
  // The decoded value of query key `key`, if given.
  std::optional<std::string> Param(std::string_view key) const;

  // The text as written with every secret replaced by "***", everything else byte for byte:
  // the user part's password and the value of every query item whose key holds "pass",
  // "secret", "token" or "key" in any case (password, sslpassword, passfile, sslkey, ...).
  std::string Redacted() const;

  // Every secret Redacted hides, decoded and as written: what an error text from libpq must
  // never contain.
  std::vector<std::string> Secrets() const;

 private:
  std::string text_;
  std::string user_;
  std::optional<std::string> password_;
  std::vector<Host> hosts_;
  std::string database_;
  std::vector<std::pair<std::string, std::string>> params_;
  // Byte ranges [first, second) of `text_` that hold a secret as written.
  std::vector<std::pair<std::size_t, std::size_t>> secret_spans_;
};

}  // namespace corvane::database::postgres
