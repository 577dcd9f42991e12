// Sign-in links: the administrator issues one for a user; whoever opens it gets a passkey for
// that user (same id, same address), verified exactly as a sign-up's, and is signed in when
// the approval rules allow. The token is never written to a log line or the ceremony cookie.
#include "handlers/enrolment.h"

#include <chrono>
#include <expected>

#include "crypto/base64.h"
#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/ceremony_user.h"
#include "handlers/enrolment_link.h"
#include "handlers/log_format.h"
#include "handlers/path_ids.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "handlers/sign_in_ceremony.h"
#include "log/log.h"
#include "qr/qr_svg.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {
namespace {

// The sign-in link endpoints' own answers besides their success (shared ones: answers.h).
constexpr Answer kLinkNotValid{
    400, "This sign-in link is not valid: it may have been replaced by a newer one"};
constexpr Answer kLinkUsed{400, "This sign-in link has already been used"};
constexpr Answer kLinkExpired{400, "This sign-in link has expired"};
constexpr Answer kNoPendingEnrolment{400, "Invalid session - no pending enrolment"};
constexpr Answer kPasskeyNotVerified{400, "Failed to verify the passkey"};
constexpr Answer kPasskeyAlreadyStored{409, "This passkey is already registered"};
constexpr Answer kNotALink{400, "Not a sign-in link"};
constexpr Answer kLinkNotCreated{500, "Failed to create sign-in link"};
// Also the answer when the link itself cannot be read from the store, at the begin step and at the
// finish step alike.
constexpr Answer kBeginFailed{500, "Failed to begin enrolment"};
constexpr Answer kCredentialNotSaved{500, "Failed to save credential"};
constexpr Answer kQRCodeFailed{500, "Failed to draw QR code"};

// Whole seconds with the fraction dropped: 999.9 becomes 999. A link with ExpiresAt 1000 therefore
// still works at 999.9 and is refused from 1000 on.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The 32 bytes of the digest become 43 characters. FinishEnrolment decodes them with the same
// alphabet and padding, so the two must change together.
std::string TokenHashText(const crypto::Sha256Digest& hash) {
  return crypto::EncodeBase64(hash, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
}

// Why a token cannot be used at `now`, or nothing when it can; a refusal gets its audit
// line here. A wrong and a replaced token look the same: the store only knows the newest
// hash per user.
std::optional<Answer> Refusal(const database::DB& db, std::span<const std::uint8_t> hash,
                              std::int64_t now, const http::Request& request,
                              database::EnrolmentToken* found = nullptr) {
  const auto refuse = [&](const Answer& answer, audit::Reason reason, const audit::Party& whose) {
    audit::Refused(audit::Event::kEnrolmentLinkUse, reason, {}, whose, request);
    return answer;
  };
  auto token = db.GetEnrolmentToken(hash);
  if (!token) {
    // An unknown hash is a matter of the link and gets 400; any other read failure is the
    // service's own, so it is logged as an error and answered with 500.
    if (token.error().kind == ErrorKind::kNotFound) {
      return refuse(kLinkNotValid, audit::Reason::kLinkNotValid, {});
    }
    log::Structured().Error("Failed to read sign-in link: " + token.error().text());
    return refuse(kBeginFailed, audit::Reason::kError, {});
  }
  // Checked before the expiry, so a link both used and expired is reported as used.
  if (token->Used) {
    return refuse(kLinkUsed, audit::Reason::kLinkUsed, audit::ById(db, token->UserID));
  }
  if (now >= token->ExpiresAt) {
    return refuse(kLinkExpired, audit::Reason::kLinkExpired, audit::ById(db, token->UserID));
  }
  // Filled only for a usable token. FinishEnrolment passes no pointer, because it takes the user
  // id from the cookie.
  if (found != nullptr) *found = *token;
  return std::nullopt;
}

// The link a page sends in its body ({"token": ...}), while it can still be used at `now`;
// otherwise the answer, its refusal audited as Refusal does.
struct UsableLink {
  crypto::Sha256Digest hash;
  database::EnrolmentToken token;
};

std::expected<UsableLink, Answer> LinkInBody(const database::DB& db, const http::Request& request,
                                             std::int64_t now) {
  std::string token;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("token", token)) return std::unexpected(kInvalidRequestBody);
  auto hash = EnrolmentTokenHash(token);
  if (!hash) {
    audit::Refused(audit::Event::kEnrolmentLinkUse, audit::Reason::kLinkNotValid, {}, {}, request);
    return std::unexpected(kLinkNotValid);
  }
  UsableLink link{*hash, {}};
  if (auto refused = Refusal(db, *hash, now, request, &link.token)) {
    return std::unexpected(*refused);
  }
  return link;
}

// Shared by the two ways a finish can lack a begun enrolment: a value missing from the cookie, or
// a token hash there that does not decode.
http::Response NoPendingEnrolment(const http::Request& request) {
  audit::Refused(audit::Event::kEnrolmentLinkUse, audit::Reason::kNoCeremony, {}, {}, request);
  return Reply(kNoPendingEnrolment);
}

}  // namespace

http::Response Enrolment::CreateEnrolmentLink(const http::Request& request) const {
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  auto user = db_.GetUser(*id);
  if (!user) {
    if (user.error().kind == ErrorKind::kNotFound) return Reply(kUserNotFound);
    log::Structured().Error("Failed to create sign-in link: " + user.error().text());
    return Reply(kLinkNotCreated);
  }
  // A full account could not take the link's passkey.
  auto held = db_.GetCredentialsByUserID(user->ID);
  if (!held) {
    log::Structured().Error("Failed to create sign-in link: " + held.error().text());
    return Reply(kLinkNotCreated);
  }
  if (held->size() >= database::kMaxPasskeysPerUser) return Reply(kTooManyPasskeys);
  // A link is a passkey for whoever opens it, the administrator's own account included.
  if (auto refused = sign_in_.RequireReauthentication(request)) return std::move(*refused);
  auto link = IssueEnrolmentLink(db_, config_, user->ID, clock_());
  if (!link) {
    log::Structured().Error("Failed to create sign-in link: " + link.error().text());
    return Reply(kLinkNotCreated);
  }
  log::Structured().Info("Sign-in link created for user: " + CutForLog(user->Email));
  audit::Success(audit::Event::kEnrolmentLinkCreate, audit::SignedIn(sessions_, request),
                 audit::Of(*user), request);
  http::Response response;
  writeJSON(
      response,
      json::Record{{{"url", link->url},
                    {"expires_at", json::Time{link->expires_at, 0, std::chrono::seconds{0}}}}});
  return response;
}

http::Response Enrolment::EnrolmentQRCode(const http::Request& request) const {
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  std::string url;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("url", url)) return Reply(kInvalidRequestBody);
  // Only our own links: the administrator's session is no general-purpose QR service.
  const std::string prefix = EnrolmentLinkPrefix(config_);
  if (!url.starts_with(prefix) || !EnrolmentTokenHash(url.substr(prefix.size()))) {
    return Reply(kNotALink);
  }
  auto svg = qr::QRCodeSVG(url);
  if (!svg) {
    log::Structured().Error("Failed to draw QR code: " + svg.error().text());
    return Reply(kQRCodeFailed);
  }
  http::Response response;
  response.headers.Set("Content-Type", "image/svg+xml");
  response.headers.Set("Cache-Control", "no-store");
  response.body = std::move(*svg);
  return response;
}

// Read only: nothing is written but a refusal's audit line, and no ceremony begins. The token
// is the holder's proof, so the account's address is no secret from them.
http::Response Enrolment::EnrolmentLinkAccount(const http::Request& request) const {
  auto link = LinkInBody(db_, request, UnixSeconds(clock_()));
  if (!link) return Reply(link.error());
  auto stored = db_.GetUser(link->token.UserID);
  if (!stored) return Reply(AccountReadFailure(stored.error(), "Failed to read sign-in link"));
  http::Response response;
  writeJSON(response, json::Object{{"display_name", stored->DisplayName},
                                   {"email", stored->Email},
                                   {"is_admin", config_.IsAdmin(stored->Email)}});
  return response;
}

http::Response Enrolment::BeginEnrolment(const http::Request& request) const {
  auto link = LinkInBody(db_, request, UnixSeconds(clock_()));
  if (!link) return Reply(link.error());
  const database::EnrolmentToken& found = link->token;

  auto stored = db_.GetUser(found.UserID);
  if (!stored) return Reply(AccountReadFailure(stored.error(), "Failed to begin enrolment"));
  auto user = GetUserByEmail(db_, stored->Email);
  if (!user) return Reply(AccountReadFailure(user.error(), "Failed to begin enrolment"));
  if (user->CredentialCount() >= database::kMaxPasskeysPerUser) {
    audit::Refused(audit::Event::kEnrolmentLinkUse, audit::Reason::kTooManyPasskeys, {},
                   audit::Of(*stored), request);
    return Reply(kTooManyPasskeys);
  }
  auto start = webAuthn_.BeginRegistration(*user);
  if (!start) {
    log::Structured().Error("Failed to begin enrolment: " + start.error().text());
    return Reply(kBeginFailed);
  }

  http::Response response;
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  sessions::WebAuthnSession(fetched.session)
      .SetPendingEnrolment(start->state.challenge, stored->ID, TokenHashText(link->hash),
                           *start->state.expiry);
  if (!sessions_.SaveSession(response, fetched.session)) return Reply(kSessionNotSaved);
  log::Structured().Debug("Enrolment begun for user: " + CutForLog(stored->Email));
  writeJSON(response, start->options);
  return response;
}

http::Response Enrolment::FinishEnrolment(const http::Request& request) const {
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  auto& session = fetched.session;
  sessions::WebAuthnSession ceremony(session);
  const auto user_id = ceremony.EnrolUserID();
  const auto* hash_text = ceremony.EnrolTokenHash();
  const auto* challenge = ceremony.Challenge();
  if (!user_id || hash_text == nullptr || challenge == nullptr) return NoPendingEnrolment(request);
  auto hash = crypto::DecodeBase64(*hash_text, crypto::Base64Alphabet::kUrl,
                                   crypto::Base64Padding::kUnpadded);
  if (!hash) return NoPendingEnrolment(request);
  // Used, replaced or expired since the begin step: refused before the passkey is looked at.
  const std::int64_t now = UnixSeconds(clock_());
  if (auto refused = Refusal(db_, *hash, now, request)) return Reply(*refused);

  auto resumed = ResumeCeremony(db_, *user_id, *challenge, ceremony.Expiry());
  if (!resumed) return Reply(resumed.error());
  const database::User& stored = resumed->stored;

  const auto& log = log::Structured();
  auto credential = webAuthn_.FinishRegistration(resumed->user, resumed->state, request);
  if (!credential) {
    log.Error("Failed to finish enrolment: " + CutForLog(credential.error().text()));
    audit::Refused(audit::Event::kEnrolmentLinkUse,
                   audit::CeremonyFailure(resumed->state, clock_()), {}, audit::Of(stored),
                   request);
    return Reply(kPasskeyNotVerified);
  }
  if (auto saved =
          db_.SaveEnrolledCredential(*hash, now, auth::ToCredential(stored.ID, *credential));
      !saved) {
    // The token was taken by a concurrent finish, or replaced, between the check and the write.
    if (saved.error().kind == ErrorKind::kNotFound) {
      return Reply(Refusal(db_, *hash, now, request).value_or(kLinkNotValid));
    }
    if (saved.error().kind == ErrorKind::kConflict) return Reply(kPasskeyAlreadyStored);
    if (saved.error().kind == ErrorKind::kLimit) {
      audit::Refused(audit::Event::kEnrolmentLinkUse, audit::Reason::kTooManyPasskeys, {},
                     audit::Of(stored), request);
      return Reply(kTooManyPasskeys);
    }
    log.Error("Failed to save credential: " + CutForLog(saved.error().text()));
    return Reply(kCredentialNotSaved);
  }
  log.Info("Passkey enrolled through a sign-in link for user: " + CutForLog(stored.Email));
  audit::Success(audit::Event::kEnrolmentLinkUse, audit::Of(stored), audit::Of(stored), request);

  http::Response response;
  const bool signed_in = stored.Approved || !config_.Auth.RequireApproval;
  if (signed_in) {
    auto auth = sessions_.GetSession(request, sessions::kAuthSession);
    sessions::AuthSession(auth.session)
        .SignIn(stored.ID, stored.Email, SignInCeremony(credential->flags, provider_on_));
    if (!sessions_.SaveSession(response, auth.session)) {
      return Reply(kAuthSessionNotSaved);
    }
  }
  ceremony.ClearPendingEnrolment();
  if (auto saved = sessions_.SaveSession(response, session); !saved) {
    log::Plain().Print("Failed to save session: " + saved.error().text());
  }
  writeJSON(response, json::Object{{"status", "success"}, {"signed_in", signed_in}});
  return response;
}

}  // namespace corvane::handlers
