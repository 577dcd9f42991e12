// The proof is a recent assertion with user verification, kept in the sign-in cookie beside
// the user id (SignInGuard checks it); its challenge is spent as a sign-in's is.
#include "handlers/reauthentication.h"

#include "handlers/answers.h"
#include "handlers/ceremony_user.h"
#include "handlers/log_format.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "handlers/revocations.h"
#include "log/log.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {
namespace {

// The reauthentication endpoints' own answers besides their success (shared ones: answers.h).
constexpr Answer kNoPendingReauthentication{400, "Invalid session - no pending reauthentication"};
constexpr Answer kNoPasskey{409, "No passkey to confirm with"};
constexpr Answer kBeginFailed{500, "Failed to begin reauthentication"};
constexpr Answer kFinishFailed{500, "Failed to finish reauthentication"};

}  // namespace

http::Response Reauthentication::BeginReauthentication(const http::Request& request) const {
  auto signed_in = sign_in_.SignedInUser(request);
  if (!signed_in) return Reply(signed_in.error());
  // Nothing is read from the body, but what there is must be JSON.
  if (!request.body.empty() && !JsonBody::Parse(request.body)) return Reply(kInvalidRequestBody);
  auto credentials = db_.GetCredentialsByUserID(signed_in->ID);
  if (!credentials) {
    log::Structured().Error("Failed to begin reauthentication: " + credentials.error().text());
    return Reply(kBeginFailed);
  }
  const auth::WebAuthnUser user(*signed_in, std::move(*credentials));
  auto start = webAuthn_.BeginLogin(user, webauthn::kUserVerificationRequired);
  if (!start) {
    if (start.error().kind == ErrorKind::kNotFound) return Reply(kNoPasskey);
    log::Structured().Error("Failed to begin reauthentication: " + start.error().text());
    return Reply(kBeginFailed);
  }
  http::Response response;
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  sessions::WebAuthnSession(fetched.session)
      .SetPendingReauthentication(start->state.challenge, signed_in->ID, *start->state.expiry);
  if (!sessions_.SaveSession(response, fetched.session)) return Reply(kSessionNotSaved);
  writeJSON(response, start->options);
  return response;
}

http::Response Reauthentication::FinishReauthentication(const http::Request& request) const {
  auto signed_in = sign_in_.SignedInUser(request);
  if (!signed_in) return Reply(signed_in.error());
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  auto& ceremony_session = fetched.session;
  sessions::WebAuthnSession ceremony(ceremony_session);
  const auto pending_user = ceremony.ReauthUserID();
  const auto* challenge = ceremony.Challenge();
  // Begun under another sign-in on this browser: not this account's proof.
  if (!pending_user || *pending_user != signed_in->ID || challenge == nullptr) {
    return Reply(kNoPendingReauthentication);
  }
  auto resumed = ResumeCeremony(db_, signed_in->ID, *challenge, ceremony.Expiry());
  if (!resumed) return Reply(resumed.error());
  // The state is rebuilt from the cookie, so the demand for the UV flag is restated here.
  resumed->state.user_verification = webauthn::kUserVerificationRequired;

  const auto& log = log::Structured();
  auto credential = webAuthn_.FinishLogin(resumed->user, resumed->state, request);
  if (!credential || !credential->flags.user_verified) {
    log.Error("Failed to finish reauthentication: " +
              CutForLog(credential ? "the assertion lacks user verification"
                                   : credential.error().text()));
    return Reply(kAuthenticationFailed);
  }
  // Spent like a sign-in's, in the same one transaction with the passkey's use: a captured
  // ceremony proves nothing twice.
  const PasskeyUse use{credential->id, credential->sign_count};
  if (auto refused =
          SpendChallenge(db_, resumed->state, use, kNoPendingReauthentication, kFinishFailed)) {
    return Reply(*refused);
  }

  // The sign-in keeps its signing time: a proof renews neither its age nor a revoked session.
  http::Response response;
  auto auth = sessions_.GetSession(request, sessions::kAuthSession);
  sessions::AuthSession(auth.session).SetReauthenticated(NowSeconds(clock_));
  if (!sessions_.SaveSession(response, auth.session,
                             sessions::CookieSessionStore::Signing::kKept)) {
    return Reply(kAuthSessionNotSaved);
  }
  log.Info("Reauthenticated: " + CutForLog(signed_in->Email));

  ceremony.ClearPendingReauthentication();
  if (auto saved = sessions_.SaveSession(response, ceremony_session); !saved) {
    log::Plain().Print("Failed to save session: " + saved.error().text());
  }
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

}  // namespace corvane::handlers
