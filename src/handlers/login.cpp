// Passkey sign-in: begin applies the approval rule and keeps the challenge and user id in
// the ceremony cookie; finish verifies the assertion, records the counter and signs in.
#include "handlers/login.h"

#include <algorithm>

#include "crypto/base64.h"
#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/ceremony_user.h"
#include "handlers/log_format.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "handlers/revocations.h"
#include "handlers/sign_in_ceremony.h"
#include "log/log.h"

namespace corvane::handlers {
namespace {

// The sign-in endpoints' own answers besides their success (shared ones: answers.h, with the
// answers both sign-in paths give).
constexpr Answer kBeginFailed{500, "Failed to begin login"};

}  // namespace

// Answers with the options for the browser and leaves in the ceremony cookie what FinishLogin
// needs to check the reply. Every refusal returns before the cookie is written, so a refused begin
// starts no ceremony.
http::Response Login::BeginLogin(const http::Request& request) const {
  http::Response response;
  std::string email;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("email", email)) return Reply(kInvalidRequestBody);
  auto user = GetUserByEmail(db_, email);
  if (!user) {
    const Answer answer = AccountReadFailure(user.error(), "Failed to begin login");
    // The answer's status decides the audit reason: the one for an unknown user is recorded as
    // such, anything else as an error. No account was read, so the record names the email as
    // typed.
    audit::Refused(
        audit::Event::kSignIn,
        answer.status == kUserNotFound.status ? audit::Reason::kUnknownUser : audit::Reason::kError,
        {}, audit::ByEmail(email), request);
    return Reply(answer);
  }
  // Checked before a challenge is made. With RequireApproval off, the account's flag plays no
  // part.
  if (config_.Auth.RequireApproval && !user->GetUser().Approved) {
    audit::Refused(audit::Event::kSignIn, audit::Reason::kNotApproved, {},
                   audit::Of(user->GetUser()), request);
    return Reply(kUserNotApproved);
  }
  auto start = webAuthn_.BeginLogin(*user);
  if (!start) {
    log::Structured().Error("Failed to begin login: " + start.error().text());
    // Only the audit record tells an account without passkeys from another failure; the client
    // gets the same answer for both.
    audit::Refused(audit::Event::kSignIn,
                   start.error().kind == ErrorKind::kNotFound ? audit::Reason::kNoPasskey
                                                              : audit::Reason::kError,
                   {}, audit::Of(user->GetUser()), request);
    return Reply(kBeginFailed);
  }

  const auto& log = log::Structured();
  // Asked first so that the options and credential ids are not rendered as text when nobody will
  // read them.
  if (log.Enabled(log::Level::kDebug)) {
    log.Debug("Login options: " + FormatDetailed(start->options));
    log.Debug("Login challenge type: base64url");
    log.Debug("Login challenge value: " + start->state.challenge);
    const auto& ids = start->state.allowed_credential_ids;
    if (!ids.empty()) {
      log.Debug("AllowedCredentials count: " + std::to_string(ids.size()));
      // An account stored before the bound may hold more; anyone may ask for its options, so
      // what one request writes to the log stays bounded.
      const std::size_t shown = std::min(ids.size(), database::kMaxPasskeysPerUser);
      for (std::size_t i = 0; i < shown; ++i) {
        log.Debug("Credential " + std::to_string(i) + " ID type: base64url");
        log.Debug("Credential " + std::to_string(i) + " ID value: " +
                  CutForLog(crypto::EncodeBase64(ids[i], crypto::Base64Alphabet::kUrl,
                                                 crypto::Base64Padding::kUnpadded)));
      }
      if (shown < ids.size()) {
        // Were the bound 20, an account with 23 ids would have 20 of them logged and then
        // "Credentials not shown: 3".
        log.Debug("Credentials not shown: " + std::to_string(ids.size() - shown));
      }
    }
  }

  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  // FinishLogin reads back these three values and rebuilds the ceremony from them. The dereference
  // needs BeginLogin to have set an expiry.
  sessions::WebAuthnSession(fetched.session)
      .SetPendingLogin(start->state.challenge, user->GetUser().ID, *start->state.expiry);
  // Saved before the options are written: without the cookie the browser's reply would find no
  // ceremony to finish.
  if (!sessions_.SaveSession(response, fetched.session)) {
    return Reply(kSessionNotSaved);
  }
  writeJSON(response, start->options);
  return response;
}

// Restores the ceremony that BeginLogin left in the cookie, then hands over to FinishSignIn, which
// does the verifying and signing in.
http::Response Login::FinishLogin(const http::Request& request) const {
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  auto& session = fetched.session;
  sessions::WebAuthnSession ceremony(session);
  const auto user_id = ceremony.UserID();
  const auto challenge = ceremony.Challenge();
  // Both values are needed: the id says whose passkeys to check against, the challenge what must
  // have been signed. A request without a pending ceremony ends here, before the database is read.
  if (!user_id || !challenge) {
    audit::Refused(audit::Event::kSignIn, audit::Reason::kNoCeremony, {}, {}, request);
    return Reply(kInvalidSession);
  }
  auto resumed = ResumeCeremony(db_, *user_id, *challenge, ceremony.Expiry());
  if (!resumed) {
    audit::Refused(audit::Event::kSignIn, audit::Reason::kUnknownUser, {},
                   audit::Party{user_id, {}}, request);
    return Reply(resumed.error());
  }
  // Passes along the method that clears this kind of pending state, so FinishSignIn need not know
  // which ceremony it is ending.
  return FinishSignIn(request, session, &sessions::WebAuthnSession::ClearPendingLogin,
                      resumed->stored, resumed->user, resumed->state);
}

// Works in a fixed order: verify the assertion, spend the challenge, save the auth session, and
// only then clear the ceremony. Two sessions are involved: the one passed in holds the ceremony,
// while the one fetched below carries the sign-in. A failure in any of the first three steps
// returns without signing the person in.
http::Response Login::FinishSignIn(const http::Request& request,
                                   sessions::CookieSession& ceremony_session,
                                   void (sessions::WebAuthnSession::*clear_ceremony)(),
                                   const database::User& stored, const auth::WebAuthnUser& user,
                                   const webauthn::CeremonyState& state) const {
  http::Response response;
  const auto& log = log::Structured();
  auto credential = webAuthn_.FinishLogin(user, state, request);
  if (!credential) {
    log.Error("Failed to finish login: " + CutForLog(credential.error().text()));
    // Said plainly: "could not be verified" sends people hunting for a fault in a passkey
    // that is simply gone from the account.
    const bool unknown = credential.error().kind == ErrorKind::kNotFound;
    // When the passkey is known, the reason is worked out from the ceremony's state and the
    // current time; the client is told only that authentication failed.
    audit::Refused(
        audit::Event::kSignIn,
        unknown ? audit::Reason::kUnknownCredential : audit::CeremonyFailure(state, clock_()), {},
        audit::Of(stored), request);
    return Reply(unknown ? kPasskeyNotRegistered : kAuthenticationFailed);
  }
  const PasskeyUse use{credential->id, credential->sign_count};
  // A sign-in the store cannot record is refused: its challenge must be spent to be once-only.
  if (auto refused = SpendChallenge(db_, state, use, kInvalidSession, kServiceUnavailable)) {
    audit::Refused(audit::Event::kSignIn,
                   refused->status == kInvalidSession.status ? audit::Reason::kNoCeremony
                                                             : audit::Reason::kError,
                   {}, audit::Of(stored), request);
    return Reply(*refused);
  }

  auto auth = sessions_.GetSession(request, sessions::kAuthSession);
  // An assertion that verified the person proves the passkey as a reauthentication does.
  std::optional<std::int64_t> verified_at;
  // Stays empty when the passkey did not verify the person; the sign-in still goes ahead, but
  // without a verification time.
  if (credential->flags.user_verified) verified_at = NowSeconds(clock_);
  const sessions::AuthSession::Ceremony ceremony = SignInCeremony(credential->flags, provider_on_);
  sessions::AuthSession(auth.session).SignIn(stored.ID, stored.Email, ceremony, verified_at);
  // The challenge is already spent by now, so after a failure here the person has to begin again.
  if (!sessions_.SaveSession(response, auth.session)) {
    audit::Refused(audit::Event::kSignIn, audit::Reason::kError, {}, audit::Of(stored), request);
    return Reply(kAuthSessionNotSaved);
  }
  // Recorded only once the auth session is saved. The same account is given twice because people
  // sign themselves in.
  audit::Success(audit::Event::kSignIn, audit::Of(stored), audit::Of(stored), request);

  (sessions::WebAuthnSession(ceremony_session).*clear_ceremony)();
  // A failure is only logged, as the person is already signed in by now. The pending state may
  // then linger in the cookie, but its challenge has been spent.
  if (auto saved = sessions_.SaveSession(response, ceremony_session); !saved) {
    log::Plain().Print("Failed to save session: " + saved.error().text());
  }
  writeJSON(response, json::Object{{"status", "success"},
                                   {"user", json::Object{{"display_name", stored.DisplayName},
                                                         {"email", stored.Email},
                                                         {"id", stored.ID}}}});
  return response;
}

}  // namespace corvane::handlers
