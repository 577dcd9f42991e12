// The RFC 3986 URI-reference grammar, checked component by component.
#include "webauthn/uri.h"

#include <algorithm>
#include <string>

namespace corvane::webauthn {
namespace {

// Splits a URI reference into its components and checks the characters of each against the set
// that component allows. ParseUriReference moves one position, pos, from left to right, cuts the
// text at the next delimiter and hands the piece to ParseAuthority or CheckChars. Both also get
// the offset of the piece in the whole text, so errors point into the caller's input. The first
// failure ends the parse, and accepted pieces are stored undecoded.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Returned as unexpected so that it converts both to the Status of the helpers and to the Result
// of ParseUriReference. Offsets count from zero.
std::unexpected<Error> Invalid(const std::string& what, std::size_t offset) {
  return Fail("invalid URI: " + what + " at offset " + std::to_string(offset),
              ErrorKind::kMalformed);
}

// unreserved / pct-encoded / sub-delims / `extra`, for the component `what` starting at `base`.
Status CheckChars(std::string_view part, std::size_t base, std::string_view extra,
                  const char* what) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      // The length test comes first so that the two reads stay inside the part: "%4" has size 2,
      // and 0 + 2 >= 2 refuses it.
      if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2])) {
        return Invalid("malformed percent escape", base + i);
      }
      // Passes over the two hex digits; the loop's own step passes the "%".
      i += 2;
      continue;
    }
    if (!IsUnreserved(c) && !IsSubDelim(c) && extra.find(c) == std::string_view::npos) {
      return Invalid(std::string("character '") + c + "' not allowed in " + what, base + i);
    }
  }
  return {};
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, no leading zeros.
bool IsIpv4(std::string_view s) {
  int octets = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    int value = 0;
    while (i < s.size() && IsDigit(s[i]) && i - start < 3) value = value * 10 + (s[i++] - '0');
    const std::size_t len = i - start;
    // The loop above stops after three digits, so value stays at 999 or less. For "1234.1.1.1" it
    // reads 123, and the check for "." then meets the 4 and refuses. "0" passes, "01" does not.
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    // The fourth octet must end the text, so "1.2.3.4.5" is refused.
    if (++octets == 4) return i == s.size();
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
}

// Colon-separated h16 groups; the last may be an IPv4 address (counting as two groups) when
// `ipv4_tail` is allowed. An empty part has no groups.
bool CountGroups(std::string_view part, bool ipv4_tail, int& groups) {
  groups = 0;
  if (part.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = part.find(':', start);
    const std::string_view group = part.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // A dotted group is tried as IPv4 in last place alone, where no colon follows it.
    if (colon == std::string_view::npos && ipv4_tail && group.find('.') != std::string_view::npos) {
      if (!IsIpv4(group)) return false;
      groups += 2;
      return true;
    }
    // An empty group comes from a leading, trailing or doubled colon, as in "1:".
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (!IsHex(c)) return false;
    }
    ++groups;
    if (colon == std::string_view::npos) return true;
    start = colon + 1;
  }
}

bool IsIpv6(std::string_view s) {
  const std::size_t gap = s.find("::");
  int left = 0;
  int right = 0;
  // With no "::" to stand for missing groups, there must be exactly eight.
  if (gap == std::string_view::npos) return CountGroups(s, true, left) && left == 8;
  const std::string_view tail = s.substr(gap + 2);
  if (tail.find("::") != std::string_view::npos) return false;
  return CountGroups(s.substr(0, gap), false, left) && CountGroups(tail, true, right) &&
         left + right <= 7;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool IsIpvFuture(std::string_view s) {
  // The shortest form has four characters, such as "v1.a".
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  std::size_t i = 1;
  while (i < s.size() && IsHex(s[i])) ++i;
  // Refuses a missing version number, a missing dot and an empty text after the dot.
  if (i == 1 || i >= s.size() || s[i] != '.' || i + 1 == s.size()) return false;
  for (++i; i < s.size(); ++i) {
    if (!IsUnreserved(s[i]) && !IsSubDelim(s[i]) && s[i] != ':') return false;
  }
  return true;
}

// authority = [ userinfo "@" ] host [ ":" port ]
Status ParseAuthority(std::string_view authority, std::size_t base, Uri& uri) {
  std::size_t host_start = 0;
  // Cuts at the first "@". A second one lands in the host or port, where it is not allowed.
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    if (auto ok = CheckChars(authority.substr(0, at), base, ":", "userinfo"); !ok) return ok;
    uri.userinfo = std::string(authority.substr(0, at));
    host_start = at + 1;
  }
  std::string_view rest = authority.substr(host_start);
  std::size_t port_colon = std::string_view::npos;
  // Bracketed hosts are handled apart because their colons belong to the address; the port is
  // looked for after the "]".
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return Invalid("unterminated IP literal", base + host_start);
    // For "[::1]", close is 4, so this takes three characters from index 1: "::1".
    const std::string_view literal = rest.substr(1, close - 1);
    if (!IsIpv6(literal) && !IsIpvFuture(literal)) {
      return Invalid("malformed IP literal", base + host_start);
    }
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') {
        return Invalid("unexpected character after IP literal", base + host_start + close + 1);
      }
      port_colon = close + 1;
    }
    uri.host = std::string(rest.substr(0, close + 1));
  } else {
    port_colon = rest.find(':');
    const std::string_view host = rest.substr(0, port_colon);
    if (auto ok = CheckChars(host, base + host_start, "", "host"); !ok) return ok;
    uri.host = std::string(host);
  }
  // A colon with nothing after it stores an empty port, which differs from no port. Digits are
  // checked but the number's range is not, so "99999" passes.
  if (port_colon != std::string_view::npos) {
    const std::string_view port = rest.substr(port_colon + 1);
    for (std::size_t i = 0; i < port.size(); ++i) {
      if (!IsDigit(port[i])) {
        return Invalid("non-digit in port", base + host_start + port_colon + 1 + i);
      }
    }
    uri.port = std::string(port);
  }
  return {};
}

}  // namespace

Result<Uri> ParseUriReference(std::string_view text) {
  // Bytes outside the grammar altogether, reported as such before any component is looked at.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte above 0x7F would be negative and pass for a control character
    // without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return Invalid("control character", i);
    if (c == ' ') return Invalid("space", i);
    if (c > 0x7F) return Invalid("non-ASCII byte", i);
  }

  Uri uri;
  std::size_t pos = 0;
  // Whichever delimiter comes first decides: "a:b" has a scheme, while in "a/b:c" the slash comes
  // first and the colon belongs to the path.
  const std::size_t first_delim = text.find_first_of(":/?#");
  if (first_delim != std::string_view::npos && text[first_delim] == ':') {
    // Either a scheme or, in a relative reference, a first path segment with a colon, which
    // the grammar forbids (path-noscheme); both ways the text before ':' must be a scheme.
    const std::string_view scheme = text.substr(0, first_delim);
    if (scheme.empty() || !IsAlpha(scheme[0])) return Invalid("scheme must start with a letter", 0);
    for (std::size_t i = 1; i < scheme.size(); ++i) {
      const char c = scheme[i];
      if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') {
        return Invalid(std::string("character '") + c + "' not allowed in scheme", i);
      }
    }
    uri.scheme = std::string(scheme);
    pos = first_delim + 1;
  }

  if (text.substr(pos).starts_with("//")) {
    pos += 2;
    // When no delimiter follows, find_first_of gives npos and min turns it into the end of the
    // text; the cuts below do the same.
    const std::size_t end = std::min(text.find_first_of("/?#", pos), text.size());
    if (auto ok = ParseAuthority(text.substr(pos, end - pos), pos, uri); !ok) {
      return std::unexpected(ok.error());
    }
    pos = end;
  }

  // After an authority the path is empty or starts with "/", because the authority ended at "/",
  // "?", "#" or the end of the text.
  const std::size_t path_end = std::min(text.find_first_of("?#", pos), text.size());
  if (auto ok = CheckChars(text.substr(pos, path_end - pos), pos, ":@/", "path"); !ok) {
    return std::unexpected(ok.error());
  }
  uri.path = std::string(text.substr(pos, path_end - pos));
  pos = path_end;

  if (pos < text.size() && text[pos] == '?') {
    // Only "#" ends the query, so "/p?a?b#c" gives the path "/p", the query "a?b" and the fragment
    // "c". A lone "?" stores an empty query, not an absent one.
    const std::size_t end = std::min(text.find('#', pos), text.size());
    if (auto ok = CheckChars(text.substr(pos + 1, end - pos - 1), pos + 1, ":@/?", "query"); !ok) {
      return std::unexpected(ok.error());
    }
    uri.query = std::string(text.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  // The fragment takes all that is left; a second "#" is not in its character set and is refused.
  if (pos < text.size() && text[pos] == '#') {
    if (auto ok = CheckChars(text.substr(pos + 1), pos + 1, ":@/?", "fragment"); !ok) {
      return std::unexpected(ok.error());
    }
    uri.fragment = std::string(text.substr(pos + 1));
  }
  return uri;
}

}  // namespace corvane::webauthn
