// Sessions are decoded at most once per request and name; the table hangs off the request
// so it dies with it.
#include "sessions/cookie_session_store.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <map>

#include "http/cookies.h"
#include "json/writer.h"
#include "log/log.h"
#include "sessions/cookie_contents.h"

namespace corvane::sessions {
namespace {

struct Entry {
  CookieSession session;
  std::optional<Error> error;
};

// std::map keeps node addresses stable, so references handed out stay valid.
using SessionTable = std::map<std::string, Entry, std::less<>>;

// The request's table, made on first use. Nothing else fills the slot, so it holds a table
// or nothing.
SessionTable& TableOf(const http::Request& request) {
  if (auto* table = std::any_cast<SessionTable>(&request.session_cache)) return *table;
  return request.session_cache.emplace<SessionTable>();
}

}  // namespace

CookieSessionStore::CookieSessionStore(const std::string& signing_key, CookieOptions options,
                                       Clock clock)
    : codec_(signing_key, clock), options_(std::move(options)), clock_(std::move(clock)) {}

Result<std::string> CookieSessionStore::Encode(std::string_view name, const SessionValues& values,
                                               std::optional<std::int64_t> signed_at) const {
  auto payload = SerializeValues(values);
  if (!payload) return Fail("signed cookie: error - caused by: " + payload.error().text());
  return codec_.Encode(name, *payload, signed_at);
}

Result<SessionValues> CookieSessionStore::Decode(std::string_view name,
                                                 std::string_view value) const {
  CookieSession session{std::string(name), {}, options_, std::nullopt};
  if (auto decoded = DecodeInto(session, value); !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return std::move(session.values);
}

// Fills the values and the signing time together, or neither.
Status CookieSessionStore::DecodeInto(CookieSession& session, std::string_view value) const {
  auto opened = codec_.Open(session.name, value, AcceptedAge(session.name));
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto values = DeserializeValues(opened->payload);
  if (!values) {
    return Fail("signed cookie: error - caused by: " + values.error().text(),
                ErrorKind::kMalformed);
  }
  session.values = std::move(*values);
  session.signed_at = opened->signed_at;
  return {};
}

// The browser drops a sign-in cookie after its Max-Age; a copy kept beyond that must not sign
// anybody in. The ceremony cookie keeps the envelope's bound: its contents carry the
// ceremony's own expiry.
std::int64_t CookieSessionStore::AcceptedAge(std::string_view name) const {
  if (name == kAuthSession && options_.MaxAge > 0) return options_.MaxAge;
  return SignedValueCodec::kMaxAgeSeconds;
}

CookieSessionStore::Fetched CookieSessionStore::GetSession(const http::Request& request,
                                                           std::string_view name) const {
  auto& table = TableOf(request);
  if (auto it = table.find(name); it != table.end()) return {it->second.session, it->second.error};

  Entry entry{CookieSession{std::string(name), {}, options_, std::nullopt}, std::nullopt};
  if (auto value = http::FirstCookie(request, name)) {
    if (auto decoded = DecodeInto(entry.session, *value); !decoded) {
      entry.error = std::move(decoded.error());
    }
  }
  auto [it, inserted] = table.emplace(std::string(name), std::move(entry));
  return {it->second.session, it->second.error};
}

Status CookieSessionStore::SaveSession(http::Response& response, const CookieSession& session,
                                       Signing signing) const {
  const std::optional<std::int64_t> signed_at =
      signing == Signing::kKept ? session.signed_at : std::nullopt;
  auto encoded = Encode(session.name, session.values, signed_at);
  if (!encoded) return std::unexpected(encoded.error());
  // Where the cookie's life began: a kept signing time ends it when the original would have.
  const auto start = signed_at
                         ? std::chrono::system_clock::time_point(std::chrono::seconds(*signed_at))
                         : clock_();

  http::Cookie cookie;
  cookie.name = session.name;
  cookie.value = std::move(*encoded);
  cookie.path = session.options.Path;
  cookie.domain = session.options.Domain;
  cookie.max_age = session.options.MaxAge;
  if (signed_at && session.options.MaxAge > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        start + std::chrono::seconds(session.options.MaxAge) - clock_());
    cookie.max_age = static_cast<int>(std::max<std::int64_t>(left.count(), 1));
  }
  cookie.secure = session.options.Secure;
  cookie.http_only = session.options.HttpOnly;
  cookie.same_site = session.options.SameSite;
  if (session.options.MaxAge > 0) {
    cookie.expires = start + std::chrono::seconds(session.options.MaxAge);
  } else if (session.options.MaxAge < 0) {
    cookie.expires = std::chrono::system_clock::time_point(std::chrono::seconds(1));
  }
  auto text = http::FormatSetCookie(cookie);
  if (text.domain_dropped) {
    std::string quoted;
    json::AppendQuoted(quoted, session.options.Domain);
    log::Plain().Print("Invalid cookie domain " + quoted + "; dropping the domain attribute");
  }
  response.headers.Add("Set-Cookie", text.value);
  return {};
}

}  // namespace corvane::sessions
