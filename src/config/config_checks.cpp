// The checks read origins with a small parser of their own: only the scheme and the host
// matter here, and a text that is no origin at all is itself worth a warning.
#include "config/config_checks.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/ascii.h"
#include "config/web_url.h"

namespace corvane::config {
namespace {

struct OriginParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without a trailing dot or an IPv6 literal's brackets
  bool ip_literal = false;
};

// "example.com." and "example.com" name the same host; a lone "." names none.
std::string_view WithoutTrailingDot(std::string_view host) {
  if (host.size() > 1 && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool IsIPv4Literal(std::string_view host) {
  int parts = 0;
  std::size_t digits = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 3;
}

std::optional<OriginParts> ParseOrigin(std::string_view origin) {
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  OriginParts parts;
  parts.scheme = AsciiLower(origin.substr(0, separator));
  std::string_view authority = origin.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    parts.ip_literal = true;
  } else {
    host = WithoutTrailingDot(authority.substr(0, authority.find(':')));
    parts.ip_literal = IsIPv4Literal(host);
  }
  if (host.empty()) return std::nullopt;
  parts.host = AsciiLower(host);
  return parts;
}

// Whether `domain` is `host` or one of its parent domains. `domain` as an operator writes it:
// any case, a trailing dot, for a cookie domain also a leading one.
bool Covers(std::string_view domain, const OriginParts& origin, bool leading_dot_allowed) {
  if (leading_dot_allowed && domain.starts_with('.')) domain.remove_prefix(1);
  std::string_view written = domain;
  if (written.starts_with('[') && written.ends_with(']')) {
    written = written.substr(1, written.size() - 2);
  }
  const std::string wanted = AsciiLower(WithoutTrailingDot(written));
  if (wanted.empty()) return false;
  if (origin.host == wanted) return true;
  if (origin.ip_literal) return false;
  return origin.host.size() > wanted.size() && origin.host.ends_with(wanted) &&
         origin.host[origin.host.size() - wanted.size() - 1] == '.';
}

bool IsLocal(const OriginParts& origin) {
  return origin.host == "localhost" || origin.host.ends_with(".localhost") ||
         origin.host == "127.0.0.1" || origin.host == "::1";
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

}  // namespace

std::vector<std::string> ConfigWarnings(const Config& config) {
  std::vector<std::string> warnings;
  const std::string& rp_id = config.WebAuthn.RPID;
  const std::string& cookie_domain = config.Auth.CookieDomain;

  std::vector<std::pair<std::string_view, OriginParts>> origins;
  for (const std::string& origin : config.WebAuthn.RPOrigins) {
    if (auto parts = ParseOrigin(origin)) {
      origins.emplace_back(origin, std::move(*parts));
    } else {
      warnings.push_back("webauthn.rp_origins entry " + Quoted(origin) +
                         " is not an origin (scheme://host[:port]): no browser will send it");
    }
  }
  // An empty rp_id stops the start a moment later, with a line of its own.
  for (const auto& [text, parts] : origins) {
    if (rp_id.empty() || Covers(rp_id, parts, false)) continue;
    warnings.push_back("webauthn.rp_id (WEBAUTHN_RP_ID) " + Quoted(rp_id) +
                       " does not cover the origin " + std::string(text) +
                       " in webauthn.rp_origins: browsers will refuse every passkey ceremony "
                       "there; rp_id must be the origin's host or a parent domain of it");
  }
  if (!cookie_domain.empty()) {
    for (const auto& [text, parts] : origins) {
      if (Covers(cookie_domain, parts, true)) continue;
      warnings.push_back("auth.cookie_domain (COOKIE_DOMAIN) " + Quoted(cookie_domain) +
                         " does not cover the origin " + std::string(text) +
                         " in webauthn.rp_origins: browsers will drop the sign-in cookies "
                         "there; cookie_domain must be the origin's host or a parent domain "
                         "of it");
    }
  }
  for (const auto& [text, parts] : origins) {
    if (parts.scheme == "https" || IsLocal(parts)) continue;
    warnings.push_back("webauthn.rp_origins entry " + std::string(text) +
                       " is neither https nor localhost: browsers offer passkeys only on "
                       "secure origins");
  }
  const auto& cors = config.CORS.AllowedOrigins;
  if (!cookie_domain.empty() && std::find(cors.begin(), cors.end(), "*") != cors.end()) {
    warnings.push_back(
        "cors.allowed_origins holds \"*\" while auth.cookie_domain (COOKIE_DOMAIN) "
        "is " +
        Quoted(cookie_domain) +
        ": every site is allowed cross-origin requests while the sign-in "
        "cookies are shared across that domain; list the sites that need "
        "access instead");
  }
  // Load has refused a malformed issuer; plain http is allowed, but said, as for rp_origins.
  if (config.Oidc.Configured()) {
    const Result<WebUrl> issuer = ParseWebUrl(config.Oidc.Issuer);
    if (issuer && issuer->scheme != "https" && !issuer->OnLoopbackHost()) {
      warnings.push_back("oidc.issuer (OIDC_ISSUER) " + Quoted(config.Oidc.Issuer) +
                         " is neither https nor on a loopback host: codes and tokens reach the "
                         "apps in the clear, and many apps refuse such an issuer");
    }
  }
  return warnings;
}

}  // namespace corvane::config
