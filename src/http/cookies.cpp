// Cookie syntax after RFC 6265: lenient where browsers are, strict in what we write.
#include "http/cookies.h"

#include <array>

#include "common/ascii.h"
#include "http/http_date.h"

namespace corvane::http {
namespace {

// Wider than RFC 6265, which excludes space and comma: `a b,c` passes here. Control characters,
// DEL and bytes from 0x80 up do not.
constexpr bool IsCookieValueByte(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != ';' && c != '\\';
}

// Every cookie of every forward-auth request is checked byte by byte: a table keeps it cheap.
constexpr auto kCookieValueBytes = [] {
  std::array<bool, 256> table{};
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never end.
  for (int c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = IsCookieValueByte(static_cast<unsigned char>(c));
  return table;
}();

// Quotes come off only as a pair: `"abc"` gives abc and `""` gives an empty, valid value. A lone
// `"` is too short to strip and then fails the table. The result is a view into `raw`.
std::optional<std::string_view> ParseValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  bool ok = true;
  // Reading each char as unsigned keeps bytes from 0x80 up at indexes 128 to 255 instead of
  // negative ones.
  for (unsigned char c : raw) ok &= kCookieValueBytes[c];
  if (!ok) return std::nullopt;
  return raw;
}

// Calls `visit` with each well-formed pair until it returns false, which ends the walk over all
// Cookie headers, not just the current one. A malformed pair is skipped without losing those after
// it.
template <typename Visit>
void ForEachCookie(const Request& request, Visit visit) {
  for (const auto& field : request.headers.fields()) {
    if (field.name != "Cookie") continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      std::string_view part = TrimOws(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      if (part.empty()) continue;
      // Only the first '=' splits: `a=b=c` is a with the value `b=c`. Without any '=', the whole
      // part is the name and the value is empty.
      const auto eq = part.find('=');
      std::string_view name = part.substr(0, eq);
      std::string_view raw =
          eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
      if (!IsToken(name)) continue;
      auto value = ParseValue(raw);
      if (!value) continue;
      if (!visit(name, *value)) return;
    }
  }
}

// Takes one number and its dot per round. `1.2.3.` fails because no digit follows the last dot,
// and `1.2.3.4.5` because a dot follows the fourth number.
bool IsIPv4(std::string_view s) {
  int parts = 0;
  while (true) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[digits] - '0');
      // Stopping at a fourth digit also keeps `value` at 999 or below, so it cannot overflow on
      // long input.
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && s[0] == '0') return false;  // no leading zeros: they read as octal elsewhere
    ++parts;
    s.remove_prefix(digits);
    if (s.empty()) return parts == 4;
    if (s.front() != '.' || parts == 4) return false;
    s.remove_prefix(1);
  }
}

}  // namespace

std::vector<RequestCookie> ReadCookies(const Request& request) {
  std::vector<RequestCookie> out;
  ForEachCookie(request, [&](std::string_view name, std::string_view value) {
    out.push_back({std::string(name), std::string(value)});
    return true;
  });
  return out;
}

// Repeated names are kept: `a=1; a=2` lists a twice.
std::vector<std::string_view> CookieNames(const Request& request) {
  std::vector<std::string_view> out;
  ForEachCookie(request, [&](std::string_view name, std::string_view) {
    out.push_back(name);
    return true;
  });
  return out;
}

// The first match is the first well-formed one: a cookie of this name with an invalid value is
// passed over in favour of a later one. Names compare case-sensitively.
std::optional<std::string_view> FirstCookie(const Request& request, std::string_view name) {
  std::optional<std::string_view> found;
  ForEachCookie(request, [&](std::string_view n, std::string_view value) {
    if (n != name) return true;
    found = value;
    return false;
  });
  return found;
}

bool IsValidCookieDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 255) return false;
  if (IsIPv4(domain)) return true;
  std::string_view name = domain;
  if (name.front() == '.') name.remove_prefix(1);
  if (name.empty()) return false;
  bool letter = false;
  std::size_t label = 0;
  // Starting as if after a dot applies the label rules to the first character too, so `-a.com` and
  // `..com` are refused.
  char previous = '.';
  for (char c : name) {
    const bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (is_letter) {
      letter = true;
      ++label;
    } else if ((c >= '0' && c <= '9')) {
      ++label;
    } else if (c == '-') {
      if (previous == '.') return false;  // label may not begin with '-'
      ++label;
    } else if (c == '.') {
      if (previous == '.' || previous == '-') return false;  // empty label, or ends with '-'
      label = 0;
    } else {
      return false;
    }
    if (label > 63) return false;
    previous = c;
  }
  // The loop sees a label's end only at a dot, so the last label is checked here: `example.com.`
  // and `example-` fail.
  if (previous == '.' || previous == '-') return false;
  return letter;
}

// Must accept and strip exactly what FormatSetCookie does, or the two would disagree on a cookie's
// scope. `.Example.com` gives `example.com`; the check also rules out an empty domain before
// front() is called.
std::string EffectiveCookieDomain(std::string_view domain) {
  if (!IsValidCookieDomain(domain)) return {};
  if (domain.front() == '.') domain.remove_prefix(1);
  return AsciiLower(domain);
}

SetCookieText FormatSetCookie(const Cookie& cookie) {
  SetCookieText out;
  std::string& v = out.value;
  v.reserve(cookie.name.size() + cookie.value.size() + 128);
  v.append(cookie.name);
  v.push_back('=');
  v.append(cookie.value);
  if (!cookie.path.empty()) {
    v.append("; Path=");
    v.append(cookie.path);
  }
  if (!cookie.domain.empty()) {
    if (IsValidCookieDomain(cookie.domain)) {
      std::string_view d = cookie.domain;
      if (d.front() == '.') d.remove_prefix(1);
      v.append("; Domain=");
      v.append(d);
    } else {
      // Only the attribute is left out: the cookie is still written, host-only, and the flag lets
      // the caller report it.
      out.domain_dropped = true;
    }
  }
  if (cookie.expires) {
    v.append("; Expires=");
    v.append(FormatHTTPDate(*cookie.expires));
  }
  if (cookie.max_age > 0) {
    v.append("; Max-Age=");
    v.append(std::to_string(cookie.max_age));
  } else if (cookie.max_age < 0) {
    // Max-Age=0 makes the browser drop the cookie at once. The field's own 0 already means no
    // attribute, hence the negative value for deletion.
    v.append("; Max-Age=0");
  }
  if (cookie.http_only) v.append("; HttpOnly");
  if (cookie.secure) v.append("; Secure");
  switch (cookie.same_site) {
    // Writes nothing, which leaves the choice to the browser's own default.
    case SameSite::kDefault: break;
    case SameSite::kLax: v.append("; SameSite=Lax"); break;
    case SameSite::kStrict: v.append("; SameSite=Strict"); break;
    case SameSite::kNone: v.append("; SameSite=None"); break;
  }
  return out;
}

}  // namespace corvane::http
