// The router cleans decoded paths, so everything here works on bytes, not on URL objects.
#include "http/url.h"

#include <vector>

#include "common/ascii.h"

namespace corvane::http {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// A '?', '#' or '%' in a decoded path is escaped, so it can't be read as syntax: "/a?b" becomes
// "/a%3Fb". The '/' stays, so the separators survive.
bool StaysInPath(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case '/':
    case '$':
    case '&':
    case '+':
    case ',':
    case ':':
    case ';':
    case '=':
    case '@': return true;
    default: return false;
  }
}

// Here '/' is escaped, since it would split one name into two segments. So is ':', because a
// relative redirect to "a:b/" would parse as scheme "a"; it goes out as "a%3Ab/".
bool StaysInSegment(unsigned char c) {
  if (IsUnreserved(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '@': return true;
    default: return false;
  }
}

// The query is still encoded, so '%' passes and "%20" doesn't turn into "%2520". A '#' would start
// a fragment.
bool StaysInLocationQuery(unsigned char c) { return c > 0x20 && c < 0x7F && c != '#'; }

template <typename Stays>
std::string EscapeAllBut(std::string_view text, Stays stays) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes from 0x80 up shift to an index within kHex: 0xC3 gives 12 and 3, hence
  // "%C3".
  for (unsigned char c : text) {
    if (stays(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool HasControlByte(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Decodes in a single pass, so "%2541" yields "%41", not "A". A '+' stays a '+'.
Result<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // The second digit sits at i + 2: "%4" has size 2 and fails, "%41" has size 3 and passes.
    if (i + 2 >= text.size()) {
      return Fail("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"",
                  ErrorKind::kMalformed);
    }
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) {
      return Fail("invalid URL escape \"" + std::string(text.substr(i, 3)) + "\"",
                  ErrorKind::kMalformed);
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

Result<RequestTarget> ParseRequestTarget(std::string_view target) {
  if (target.empty()) return Fail("empty request target", ErrorKind::kMalformed);
  // This sees the text before decoding, so "%00" passes and puts a NUL byte in out.path.
  if (HasControlByte(target)) {
    return Fail("invalid control character in URL", ErrorKind::kMalformed);
  }
  RequestTarget out;
  if (target == "*") {
    out.path = "*";
    return out;
  }
  std::string_view rest = target;
  if (rest.front() != '/') {
    // absolute-form: scheme "://" authority path-abempty
    const auto colon = rest.find("://");
    if (colon == std::string_view::npos || colon == 0) {
      return Fail("invalid request target", ErrorKind::kMalformed);
    }
    for (unsigned char c : rest.substr(0, colon)) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '.';
      if (!ok) return Fail("invalid request target", ErrorKind::kMalformed);
    }
    out.scheme = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 3);
    const auto end = rest.find_first_of("/?");
    out.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  // Splitting comes before decoding, so an escaped '?' stays in the path: "/a%3Fb?c" gives path
  // "/a?b" and query "c". The query is left undecoded.
  const auto q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  if (q != std::string_view::npos) out.raw_query = std::string(rest.substr(q + 1));
  auto decoded = PercentDecode(raw_path);
  if (!decoded) return std::unexpected(decoded.error());
  out.path = std::move(*decoded);
  return out;
}

std::string EscapePath(std::string_view path) { return EscapeAllBut(path, StaysInPath); }

std::string EscapeSegment(std::string_view name) { return EscapeAllBut(name, StaysInSegment); }

std::string EscapeQueryForLocation(std::string_view raw_query) {
  return EscapeAllBut(raw_query, StaysInLocationQuery);
}

std::string CleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  // Declared outside the branch because `path` may view it until the function returns.
  std::string rooted;
  if (path.front() != '/') {
    rooted = "/";
    rooted.append(path);
    path = rooted;
  }
  std::string clean = CleanPath(path);
  // Keeps the trailing slash that marks a directory request, without turning "/" into "//".
  if (path.back() == '/' && clean != "/") clean.push_back('/');
  return clean;
}

}  // namespace corvane::http
