// Sign-in without an address: begin asks for any passkey of this site; finish learns the user
// from the assertion's user handle and then finishes as a typed-address sign-in does.
#include "handlers/login.h"

#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/ceremony_user.h"
#include "handlers/log_format.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "log/log.h"

namespace corvane::handlers {
namespace {

constexpr Answer kBeginFailed{500, "Failed to begin login"};

}  // namespace

http::Response Login::BeginDiscoverableLogin(const http::Request& request) const {
  // Nothing is asked of the browser; an empty body or any object will do.
  if (!request.body.empty() && !JsonBody::Parse(request.body)) return Reply(kInvalidRequestBody);
  auto start = webAuthn_.BeginDiscoverableLogin();
  if (!start) {
    log::Structured().Error("Failed to begin login: " + start.error().text());
    audit::Refused(audit::Event::kSignIn, audit::Reason::kError, {}, {}, request);
    return Reply(kBeginFailed);
  }
  if (const auto& log = log::Structured(); log.Enabled(log::Level::kDebug)) {
    log.Debug("Discoverable login options: " + FormatDetailed(start->options));
  }

  http::Response response;
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  sessions::WebAuthnSession(fetched.session)
      .SetPendingDiscoverableLogin(start->state.challenge, *start->state.expiry);
  if (!sessions_.SaveSession(response, fetched.session)) return Reply(kSessionNotSaved);
  writeJSON(response, start->options);
  return response;
}

http::Response Login::FinishDiscoverableLogin(const http::Request& request) const {
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  sessions::WebAuthnSession ceremony(fetched.session);
  const auto challenge = ceremony.Challenge();
  if (!challenge || !ceremony.DiscoverableLogin()) {
    audit::Refused(audit::Event::kSignIn, audit::Reason::kNoCeremony, {}, {}, request);
    return Reply(kInvalidSession);
  }

  auto email = webAuthn_.AssertionEmail(request);
  if (!email) {
    log::Structured().Error("Failed to finish login: " + CutForLog(email.error().text()));
    audit::Refused(audit::Event::kSignIn, audit::Reason::kVerificationFailed, {}, {}, request);
    return Reply(kAuthenticationFailed);
  }
  auto user = GetUserByEmail(db_, *email);
  if (!user) {
    const Answer answer = AccountReadFailure(user.error(), "Failed to finish login");
    audit::Refused(
        audit::Event::kSignIn,
        answer.status == kUserNotFound.status ? audit::Reason::kUnknownUser : audit::Reason::kError,
        {}, audit::ByEmail(*email), request);
    return Reply(answer);
  }
  const database::User stored = user->GetUser();
  // The typed path refuses a waiting account at begin; here the account is known only now.
  if (config_.Auth.RequireApproval && !stored.Approved) {
    audit::Refused(audit::Event::kSignIn, audit::Reason::kNotApproved, {}, audit::Of(stored),
                   request);
    return Reply(kUserNotApproved);
  }

  webauthn::CeremonyState state;
  state.challenge = *challenge;
  state.user_id.assign(email->begin(), email->end());
  state.expiry = ceremony.Expiry();
  return FinishSignIn(request, fetched.session, &sessions::WebAuthnSession::ClearDiscoverableLogin,
                      stored, *user, state);
}

}  // namespace corvane::handlers
