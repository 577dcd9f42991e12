// The cookie session store: one signing key, one set of cookie options, fetch and save.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "http/message.h"
#include "sessions/cookie_session.h"
#include "sessions/signed_value.h"

namespace corvane::sessions {

class CookieSessionStore {
 public:
  CookieSessionStore(const std::string& signing_key, CookieOptions options,
                     Clock clock = SystemNow);

  struct Fetched {
    CookieSession& session;             // usable even when `error` is set (then empty)
    const std::optional<Error>& error;  // why the cookie was refused, if it was
  };

  // The first fetch of a name decodes the first cookie of that name and records the result
  // for the rest of the request; later fetches return the same session object and error.
  Fetched GetSession(const http::Request& request, std::string_view name) const;

  // When a saved cookie counts as signed: now, or (kKept) at the second the request's cookie
  // was signed, for a change to a sign-in that must not renew it.
  enum class Signing { kNow, kKept };

  // Adds one Set-Cookie header (beside any others). Fails only when encoding fails; then
  // nothing is added. Kept signing also keeps the cookie's end: Max-Age and Expires count
  // from the original signing time.
  Status SaveSession(http::Response& response, const CookieSession& session,
                     Signing signing = Signing::kNow) const;

  // The cookie value codec, for callers that need it without a request (benchmarks, tools).
  // An auth-session value is accepted only within the options' Max-Age.
  Result<std::string> Encode(std::string_view name, const SessionValues& values,
                             std::optional<std::int64_t> signed_at = std::nullopt) const;
  Result<SessionValues> Decode(std::string_view name, std::string_view value) const;

  const CookieOptions& options() const { return options_; }

 private:
  std::int64_t AcceptedAge(std::string_view name) const;
  Status DecodeInto(CookieSession& session, std::string_view value) const;

  SignedValueCodec codec_;
  CookieOptions options_;
  Clock clock_;
};

}  // namespace corvane::sessions
