// Reading a request's cookies and writing Set-Cookie values.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace corvane::http {

struct RequestCookie {
  std::string name;
  std::string value;
};

// Every well-formed cookie of every Cookie header, in the order they appear. Pairs with an
// invalid name or value are skipped; surrounding double quotes are removed from a value.
std::vector<RequestCookie> ReadCookies(const Request& request);

// The names alone, in the same order; the views point into the request's headers.
std::vector<std::string_view> CookieNames(const Request& request);

// The value of the first cookie called `name`, if any; it points into the request's headers.
std::optional<std::string_view> FirstCookie(const Request& request, std::string_view name);

enum class SameSite { kDefault, kLax, kStrict, kNone };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::chrono::system_clock::time_point> expires;
  int max_age = 0;  // > 0: Max-Age=N; < 0: Max-Age=0; 0: none
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kDefault;
};

// A host name (labels of letters, digits and inner hyphens, at least one letter, an
// optional leading dot, 255 bytes at most) or a dotted IPv4 address.
bool IsValidCookieDomain(std::string_view domain);

// The domain a browser scopes a cookie with `domain` to: lower-cased, without the leading dot,
// or empty when the cookie is host-only (no domain, or one FormatSetCookie leaves out).
std::string EffectiveCookieDomain(std::string_view domain);

struct SetCookieText {
  std::string value;
  bool domain_dropped = false;  // the domain was invalid and left out
};

// name=value; Path; Domain; Expires; Max-Age; HttpOnly; Secure; SameSite, in that order.
SetCookieText FormatSetCookie(const Cookie& cookie);

}  // namespace corvane::http
