// AuthCheck runs on the I/O threads for every proxied request: it reads the cookie, the
// in-memory snapshot (revocations, groups) and the compiled access rules, never the store.
#include "handlers/signed_in.h"

#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/log_format.h"
#include "handlers/respond.h"
#include "handlers/revocations.h"
#include "http/cookies.h"
#include "http/response_writer.h"
#include "log/log.h"
#include "metrics/registry.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {
namespace {

// The status query's own answers besides its success (shared ones: answers.h); Logout
// always succeeds and AuthCheck answers with a bare status.
constexpr Answer kSessionUnreadable{500, "Failed to get session"};
constexpr Answer kRevokeFailed{500, "Failed to sign out everywhere"};

}  // namespace

// The fetch error is not looked at: whatever session came back is signed out, and the answer is a
// success even when saving fails, which is only logged.
http::Response SignedIn::Logout(const http::Request& request) const {
  http::Response response;
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  auto& session = fetched.session;
  sessions::AuthSession(session).SignOut();
  // Set before SaveSession, which writes the cookie into the response. A negative age tells the
  // browser to drop the cookie at once.
  session.options.MaxAge = -1;
  if (auto saved = sessions_.SaveSession(response, session); !saved) {
    log::Plain().Print("Failed to save session during logout: " + saved.error().text());
  }
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

// The order is fixed: check the cookie, store the revocation, reload the snapshot, record the
// event, then end this browser's own session. A cookie that is already revoked is refused, so it
// cannot start another revocation.
http::Response SignedIn::LogoutAll(const http::Request& request) const {
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  const sessions::AuthSession session(fetched.session);
  const auto id = session.UserID();
  if (fetched.error || !session.Authenticated().value_or(false) || !id ||
      Revoked(snapshot_, session)) {
    return Reply(kNotAuthenticated);
  }
  // Recorded at the current second, which covers cookies signed in that same second: a revocation
  // at 1000 voids one signed at 1000, but not one signed at 1001. If the write fails, nothing is
  // reloaded and this browser's cookie is left as it was.
  if (auto revoked = db_.RevokeSessions(*id, NowSeconds(clock_)); !revoked) {
    log::Structured().Error("Failed to revoke sessions: " + revoked.error().text());
    return Reply(kRevokeFailed);
  }
  // Must follow the write, or the reload would read the store without the new revocation and this
  // process would go on accepting the old cookies.
  ApplyRevocations(snapshot_, db_);
  log::Structured().Info("Sessions revoked for user " + std::to_string(*id) + " by the user");
  // The same person is passed twice, since the user acts on their own account.
  audit::Success(audit::Event::kRevokeSessions, audit::SignedIn(sessions_, request),
                 audit::SignedIn(sessions_, request), request);
  // Its success answer also removes the cookie from this browser, which the revocation alone would
  // not do.
  return Logout(request);
}

http::Response SignedIn::GetAuthStatus(const http::Request& request) const {
  http::Response response;
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  // A session that cannot be read is a 500 here, while LogoutAll and AuthCheck answer it with 401.
  if (fetched.error) {
    return Reply(kSessionUnreadable);
  }
  const sessions::AuthSession session(fetched.session);
  const auto email = session.UserEmail();
  if (!email || email->empty() || Revoked(snapshot_, session)) {
    return Reply(kNotAuthenticated);
  }
  // Looked up by address, then held against the cookie's id. If account 7 was deleted and its
  // address registered again as account 12, the old cookie finds 12 and gets a 401. A cookie
  // without an id matches no account and is refused too.
  auto user = db_.GetUserByEmail(*email);
  if (!user) return Reply(AccountReadFailure(user.error(), "Failed to get user"));
  // The address may have been registered again since: the cookie speaks for its own account.
  if (session.UserID() != user->ID) return Reply(kNotAuthenticated);
  // As the sign-in has it: without require_approval a waiting account is signed in.
  if (config_.Auth.RequireApproval && !user->Approved) return Reply(kUserNotApproved);
  // The administrator flag is worked out from the configuration for the stored address at each
  // query, so it is not kept in the cookie.
  writeJSON(response,
            json::Object{{"authenticated", true},
                         {"user", json::Object{{"approved", user->Approved},
                                               {"display_name", user->DisplayName},
                                               {"email", user->Email},
                                               {"id", user->ID},
                                               {"is_admin", config_.IsAdmin(user->Email)}}}});
  return response;
}

// Bypass rules come first, then the cookie, its revocation, the address and last the rule's
// verdict on the user. Each way out counts one outcome, and the identity headers are set only on
// the way to a 200.
http::Response SignedIn::AuthCheck(const http::Request& request) const {
  http::Response response;
  const auto& log = log::Structured();
  // Asked once, so that the header, cookie and session texts are not built for each proxied
  // request when debug logging is off.
  const bool debug = log.Enabled(log::Level::kDebug);
  if (debug) {
    log.Debug("AuthCheck request from " + request.remote_addr);
    log.Debug("AuthCheck headers: " + FormatHeadersWithoutCredentials(request.headers));
    log.Debug("AuthCheck cookies: " + FormatList(http::CookieNames(request)));
  }

  // Filled in only when rules are configured, and used again by Decide under the same condition.
  access::AccessRules::Match rule;
  if (rules_.Configured()) {
    // Built from the headers, host and method. This request's own path is /auth and says nothing
    // of what the person asked for.
    const access::Target target =
        access::ForwardedTarget(request.headers.fields(), request.host, request.method);
    rule = rules_.Find(target);
    // Decided before the cookie is read, so a bypassed target is open to people with no cookie or
    // an unreadable one. No identity headers are sent, even for someone who is signed in.
    if (rules_.Bypasses(rule)) {
      log.Debug("Access rule bypasses sign-in, returning 200");
      metrics::CountAuth(metrics_, metrics::AuthOutcome::kBypassed);
      response.status = 200;
      return response;
    }
  }

  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  if (fetched.error) {
    log.Error("Failed to get auth session: " + fetched.error->text());
    metrics::CountAuth(metrics_, metrics::AuthOutcome::kSessionError);
    response.status = 401;
    return response;
  }
  const sessions::AuthSession session(fetched.session);
  const auto authenticated = session.Authenticated();
  const bool ok = authenticated.has_value();
  const bool signed_in = authenticated.value_or(false);
  if (debug) {
    log.Debug(std::string("Session authenticated: ") + (signed_in ? "true" : "false") +
              ", ok: " + (ok ? "true" : "false"));
    log.Debug("Session values: " + CutForLog(session.FormatForLog()));
  }
  // Tested only for a cookie that claims a sign-in, which keeps the revoked count apart from the
  // unauthenticated one.
  if (ok && signed_in && Revoked(snapshot_, session)) {
    log.Debug("Session revoked, returning 401");
    metrics::CountAuth(metrics_, metrics::AuthOutcome::kRevoked);
    response.status = 401;
    return response;
  }
  if (ok && signed_in) {
    const auto email = session.UserEmail();
    // A value the writer or the proxy would change could reach the application as someone
    // else's address ("admin@example.com " trimmed to the administrator's).
    if (email && !http::HeaderValueArrivesUnchanged(*email)) {
      log.Debug("User email would not reach the proxy unchanged, returning 401");
      metrics::CountAuth(metrics_, metrics::AuthOutcome::kUnsafeIdentity);
      response.status = 401;
      return response;
    }
    const auto id = session.UserID();
    if (rules_.Configured()) {
      // Null when the cookie has no id or the snapshot no groups for it. Decide is still asked
      // then, with an empty address if that is missing as well.
      const access::UserGroups* groups = id ? snapshot_.GroupsOf(*id) : nullptr;
      if (rules_.Decide(rule, email ? std::string_view(*email) : std::string_view(), groups) ==
          access::Verdict::kDeny) {
        log.Debug("Access rules deny this user here, returning 403");
        metrics::CountAuth(metrics_, metrics::AuthOutcome::kForbidden);
        response.status = 403;
        return response;
      }
      // Sent only while rules are configured; without them the application gets the id and address
      // alone.
      if (groups != nullptr) response.headers.Set("X-Auth-User-Groups", groups->joined);
    }
    if (id) response.headers.Set("X-Auth-User-ID", std::to_string(*id));
    if (email) response.headers.Set("X-Auth-User", *email);
    log.Debug("User authenticated, returning 200");
    metrics::CountAuth(metrics_, metrics::AuthOutcome::kAllowed);
    response.status = 200;
    return response;
  }
  // Reached when the cookie's sign-in flag is missing or false.
  log.Debug("User not authenticated, returning 401");
  metrics::CountAuth(metrics_, metrics::AuthOutcome::kUnauthenticated);
  response.status = 401;
  return response;
}

}  // namespace corvane::handlers
