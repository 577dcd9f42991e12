// A strict reading of libpq's URL form, with byte offsets kept so the redacted form can be
// the text as written with only the secrets replaced.
#include "database/postgres/postgres_url.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "common/ascii.h"

namespace corvane::database::postgres {
namespace {

// Reads a database URL from left to right and splits it into decoded parts, while a byte position
// into the original text marks where each part ends. Parsing stops at the first fault and returns
// an error saying what was wrong. The raw ranges of the password and of secret query values are
// recorded on the way. The redacted text is built from those ranges, and the list of secrets joins
// their raw bytes with the decoded values, so both rely on the stored text staying unchanged after
// parsing.
constexpr std::array<std::string_view, 2> kSchemes = {"postgresql://", "postgres://"};
constexpr std::array<std::string_view, 6> kSslModes = {"disable", "allow",     "prefer",
                                                       "require", "verify-ca", "verify-full"};
// One fixed marker, so the redacted text does not show how long a secret was.
constexpr std::string_view kHidden = "***";
constexpr std::array<std::string_view, 4> kSecretWords = {"pass", "secret", "token", "key"};

// A query item whose name says it holds a secret (sslpassword, an access token, an API key),
// whatever libpq makes of it: a log line is no place to find out.
bool IsSecretKey(std::string_view key) {
  // Substring match on the lowercased key: SSLKEY and access_token both count, and so does a
  // harmless word such as "monkey".
  const std::string lower = AsciiLower(key);
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

std::unexpected<Error> Invalid(std::string reason) {
  return Fail("invalid database URL: " + std::move(reason), ErrorKind::kMalformed);
}

// `what` names the part in the error, never its bytes.
Result<std::string> Decode(std::string_view raw, std::string_view what) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Only '%' is special here; a '+' stays a plus and is not turned into a space.
    if (raw[i] != '%') {
      out.push_back(raw[i]);
      continue;
    }
    // A digit past the end counts as -1, so "ab%4" is refused instead of being read out of bounds.
    const int high = i + 1 < raw.size() ? AsciiHexValue(raw[i + 1]) : -1;
    const int low = i + 2 < raw.size() ? AsciiHexValue(raw[i + 2]) : -1;
    if (high < 0 || low < 0) return Invalid("a bad percent escape in the " + std::string(what));
    // For %40 this is 4 * 16 + 0 = 64, the character '@'.
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return Invalid("%00 in the " + std::string(what));
    out.push_back(decoded);
    i += 2;
  }
  return out;
}

Result<int> ParsePort(std::string_view raw) {
  int port = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), port);
  // from_chars stops at the first character it cannot use, so "5432x" yields 5432 but leaves `end`
  // short and is refused. A number too large for an int is reported through `ec`.
  if (raw.empty() || ec != std::errc{} || end != raw.data() + raw.size() || port < 1 ||
      port > 65535 || raw.front() == '+') {
    return Invalid("a port that is not a number from 1 to 65535");
  }
  return port;
}

Result<PostgresUrl::Host> ParseHost(std::string_view raw) {
  PostgresUrl::Host host;
  std::string_view port;
  // An IPv6 address has colons of its own, so the brackets decide where the port begins:
  // "[::1]:5432" gives the name "::1" and port 5432.
  if (!raw.empty() && raw.front() == '[') {
    const std::size_t close = raw.find(']');
    if (close == std::string_view::npos) return Invalid("an IPv6 address without its ']'");
    host.name = std::string(raw.substr(1, close - 1));
    // Checks the characters only, not how they are grouped; '%' is not among them, so an escape or
    // a zone id is refused.
    if (host.name.empty() || !std::all_of(host.name.begin(), host.name.end(), [](char c) {
          return AsciiHexValue(c) >= 0 || c == ':' || c == '.';
        })) {
      return Invalid("an IPv6 address that is not one");
    }
    const std::string_view rest = raw.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Invalid("text after an IPv6 address's ']'");
      port = rest.substr(1);
      if (port.empty()) return Invalid("a port that is not a number from 1 to 65535");
    }
  } else {
    // The split comes before decoding, so an escaped %3A stays in the name. An unbracketed "::1"
    // leaves ":1" as its port, which ParsePort refuses.
    const std::size_t colon = raw.find(':');
    auto name = Decode(raw.substr(0, colon), "host");
    if (!name) return std::unexpected(name.error());
    host.name = std::move(*name);
    if (colon != std::string_view::npos) {
      port = raw.substr(colon + 1);
      if (port.empty()) return Invalid("a port that is not a number from 1 to 65535");
    }
  }
  // Empty now means no port was written; "host:" has already been refused.
  if (!port.empty()) {
    auto number = ParsePort(port);
    if (!number) return std::unexpected(number.error());
    host.port = *number;
  }
  return host;
}

}  // namespace

bool IsPostgresUrl(std::string_view text) {
  return std::any_of(kSchemes.begin(), kSchemes.end(),
                     [&](std::string_view scheme) { return text.starts_with(scheme); });
}

Result<PostgresUrl> PostgresUrl::Parse(std::string_view text) {
  std::size_t pos = 0;
  for (std::string_view scheme : kSchemes) {
    if (text.starts_with(scheme)) {
      pos = scheme.size();
      break;
    }
  }
  // No scheme is empty, so a position still at zero means that none matched.
  if (pos == 0) return Invalid("it does not start with postgres:// or postgresql://");
  for (const char c : text) {
    // A plain char may be signed, and UTF-8 bytes from 0x80 up would then be negative and refused
    // as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return Invalid("a blank or control character");
  }

  PostgresUrl url;
  url.text_ = std::string(text);

  // The user part ends at the first '@' before any '/', as libpq reads it.
  const std::size_t at = text.find_first_of("@/", pos);
  if (at != std::string_view::npos && text[at] == '@') {
    const std::string_view userinfo = text.substr(pos, at - pos);
    if (userinfo.find('?') != std::string_view::npos) return Invalid("a '?' in the user part");
    const std::size_t colon = userinfo.find(':');
    auto user = Decode(userinfo.substr(0, colon), "user name");
    if (!user) return std::unexpected(user.error());
    url.user_ = std::move(*user);
    // Only the first colon splits, so a password may hold more of them. "user:@" gives an empty
    // password, which is distinct from none.
    if (colon != std::string_view::npos) {
      auto password = Decode(userinfo.substr(colon + 1), "password");
      if (!password) return std::unexpected(password.error());
      url.password_ = std::move(*password);
      url.secret_spans_.emplace_back(pos + colon + 1, at);
    }
    pos = at + 1;
  }

  // npos is the largest size, so min picks the delimiter that exists; with neither, substr stops
  // at the end of the text.
  const std::size_t host_end = std::min(text.find('/', pos), text.find('?', pos));
  const std::string_view hostspec = text.substr(pos, host_end - pos);
  if (hostspec.find('@') != std::string_view::npos) {
    return Invalid("a second '@' (write one in a password as %40)");
  }
  // An empty host part adds no Host, while an empty entry between commas adds one with an empty
  // name.
  if (!hostspec.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = hostspec.find(',', start);
      auto host = ParseHost(hostspec.substr(start, comma - start));
      if (!host) return std::unexpected(host.error());
      url.hosts_.push_back(std::move(*host));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  pos = std::min(host_end, text.size());

  if (pos < text.size() && text[pos] == '/') {
    const std::size_t db_end = std::min(text.find('?', pos), text.size());
    auto database = Decode(text.substr(pos + 1, db_end - pos - 1), "database name");
    if (!database) return std::unexpected(database.error());
    url.database_ = std::move(*database);
    pos = db_end;
  }

  if (pos < text.size()) {  // at the '?'
    std::size_t start = pos + 1;
    for (;;) {
      // A bare '?' or a trailing '&' leaves an empty item, which is refused below for having no
      // '='.
      const std::size_t amp = std::min(text.find('&', start), text.size());
      const std::string_view item = text.substr(start, amp - start);
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos || eq == 0) {
        return Invalid("a query item that is not key=value");
      }
      auto key = Decode(item.substr(0, eq), "query key");
      if (!key) return std::unexpected(key.error());
      auto value = Decode(item.substr(eq + 1), "query value");
      if (!value) return std::unexpected(value.error());
      // Compared after decoding, so "sslmode" and "%73slmode" count as the same key.
      if (url.Param(*key)) return Invalid("the query key " + *key + " given twice");
      if (IsSecretKey(*key)) url.secret_spans_.emplace_back(start + eq + 1, amp);
      if (*key == "sslmode" &&
          std::find(kSslModes.begin(), kSslModes.end(), *value) == kSslModes.end()) {
        return Invalid("sslmode " + *value +
                       " (one of disable, allow, prefer, require, verify-ca, verify-full)");
      }
      // Moved last, because the checks above still read both strings.
      url.params_.emplace_back(std::move(*key), std::move(*value));
      if (amp == text.size()) break;
      start = amp + 1;
    }
  }
  return url;
}

std::optional<std::string> PostgresUrl::Param(std::string_view key) const {
  for (const auto& [k, v] : params_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::string PostgresUrl::Redacted() const {
  std::string out;
  std::size_t copied = 0;
  for (const auto& [first, last] : secret_spans_) {
    out.append(text_, copied, first - copied);
    out.append(kHidden);
    copied = last;
  }
  out.append(text_, copied);
  return out;
}

std::vector<std::string> PostgresUrl::Secrets() const {
  std::vector<std::string> secrets;
  secrets.reserve(secret_spans_.size() + 2);
  for (const auto& [first, last] : secret_spans_) {
    secrets.push_back(text_.substr(first, last - first));
  }
  if (password_) secrets.push_back(*password_);
  for (const auto& [key, value] : params_) {
    if (IsSecretKey(key)) secrets.push_back(value);
  }
  // An empty string is found at every position of a text, so it cannot serve as something to
  // search for.
  std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
  // unique drops only neighbouring duplicates, hence the sort; a secret without escapes is the
  // same raw and decoded.
  std::sort(secrets.begin(), secrets.end());
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  return secrets;
}

}  // namespace corvane::database::postgres
