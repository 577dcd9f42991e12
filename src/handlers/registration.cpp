// Passkey sign-up: begin checks the address and keeps the pending user in the ceremony
// cookie; finish verifies the attestation, stores user and credential, and signs the new
// user in when the approval rules allow.
#include "handlers/registration.h"

#include "common/address_text.h"
#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/log_format.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "handlers/sign_in_ceremony.h"
#include "log/log.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {
namespace {

// The member of the options document that a debug line shows, as it will be sent.
std::string OptionMember(const json::Value& options, std::string_view outer,
                         std::string_view inner) {
  // The result points into the document passed in, so it is valid only as long as that document. A
  // value that is not a record and a record without the name both give null, which lets the
  // lookups below be chained.
  auto find = [](const json::Value& v, std::string_view name) -> const json::Value* {
    const auto* record = std::get_if<json::Record>(&v.storage());
    if (record == nullptr) return nullptr;
    for (const auto& [key, value] : record->members) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  const json::Value* v = find(options, "publicKey");
  // An empty outer name skips one level: "" with "challenge" reads publicKey.challenge, and "user"
  // with "id" reads publicKey.user.id.
  if (v != nullptr && !outer.empty()) v = find(*v, outer);
  if (v != nullptr) v = find(*v, inner);
  const auto* text = v == nullptr ? nullptr : std::get_if<std::string>(&v->storage());
  // A missing or non-text member comes out as an empty string, which is enough for a debug line.
  return text == nullptr ? std::string() : *text;
}

// The sign-up endpoints' own answers besides their success (shared ones: answers.h).
constexpr Answer kNameAndAddressRequired{400, "Email and display name are required"};
constexpr Answer kNoPendingRegistration{400, "Invalid session - no pending registration"};
constexpr Answer kPendingNameMissing{400, "Invalid session - missing display name"};
constexpr Answer kPendingAdminFlagMissing{400, "Invalid session - missing admin flag"};
constexpr Answer kChallengeMissing{400, "Invalid session - missing challenge"};
constexpr Answer kBeginFailed{500, "Failed to begin registration"};
constexpr Answer kFinishFailed{500, "Failed to finish registration"};
constexpr Answer kCredentialNotSaved{500, "Failed to save credential"};
constexpr Answer kSetupLinkOnly{403, "Use the setup link to register this address"};

// With auth.admin_setup_link the administrator's account comes only from a sign-in link: an
// address left unclaimed while the service runs (its row gone behind its back, say) must not
// go to whoever signs up with it first.
bool ReservedForSetupLink(const config::Config& config, std::string_view email) {
  return config.Auth.AdminSetupLink && config.IsAdmin(email);
}

}  // namespace

http::Response Registration::BeginRegistration(const http::Request& request) const {
  http::Response response;
  std::string email, display_name;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("email", email) || !body->Text("display_name", display_name)) {
    return Reply(kInvalidRequestBody);
  }
  if (email.empty() || display_name.empty()) return Reply(kNameAndAddressRequired);
  if (!config_.IsEmailAllowed(email)) return Reply(kEmailNotAllowed);
  if (FindAddressFault(email)) return Reply(kLookAlikeEmail);
  if (db_.GetUserByEmail(email)) return Reply(kUserAlreadyExists);
  if (ReservedForSetupLink(config_, email)) return Reply(kSetupLinkOnly);
  const bool is_admin = config_.IsAdmin(email);

  database::User pending;
  pending.Email = email;
  pending.DisplayName = display_name;
  pending.Approved = is_admin;
  const auth::WebAuthnUser user(pending, {});
  auto start = webAuthn_.BeginRegistration(user);
  if (!start) {
    log::Structured().Error("Failed to begin registration: " + start.error().text());
    return Reply(kBeginFailed);
  }

  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  auto& session = fetched.session;
  sessions::WebAuthnSession(session).SetPendingRegistration(
      start->state.challenge, email, display_name, is_admin, *start->state.expiry);
  if (!sessions_.SaveSession(response, session)) {
    return Reply(kSessionNotSaved);
  }

  const auto& log = log::Structured();
  if (log.Enabled(log::Level::kDebug)) {
    log.Debug("WebAuthn options: " + FormatDetailed(start->options));
    log.Debug("Challenge type: base64url");
    log.Debug("Challenge value: " + OptionMember(start->options, "", "challenge"));
    log.Debug("User ID type: base64url");
    log.Debug("User ID value: " + OptionMember(start->options, "user", "id"));
  }
  writeJSON(response, start->options);
  return response;
}

http::Response Registration::FinishRegistration(const http::Request& request) const {
  http::Response response;
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  auto& session = fetched.session;
  sessions::WebAuthnSession ceremony(session);
  const auto email = ceremony.PendingEmail();
  if (!email) {
    return Reply(kNoPendingRegistration);
  }
  const auto display_name = ceremony.PendingDisplayName();
  if (!display_name) {
    return Reply(kPendingNameMissing);
  }
  const auto is_admin = ceremony.PendingIsAdmin();
  if (!is_admin) {
    return Reply(kPendingAdminFlagMissing);
  }
  // A ceremony begun before the setting was turned on.
  if (ReservedForSetupLink(config_, *email)) return Reply(kSetupLinkOnly);
  const auto challenge = ceremony.Challenge();
  if (!challenge) {
    return Reply(kChallengeMissing);
  }
  // The server has read the whole body already (and refused one over its limit).
  log::Structured().Debug("Received credential response body: " + CutForLog(request.body));

  database::User pending;
  pending.Email = *email;
  pending.DisplayName = *display_name;
  pending.Approved = *is_admin;
  const auth::WebAuthnUser user(pending, {});
  webauthn::CeremonyState state;
  state.challenge = *challenge;
  state.user_id.assign(email->begin(), email->end());
  state.expiry = ceremony.Expiry();

  const auto& log = log::Structured();
  log.Debug("Finishing registration for user: " + CutForLog(*email));
  log.Debug("Session challenge: " + CutForLog(*challenge));
  log.Debug("Session user ID: " + FormatBytes(state.user_id));

  auto credential = webAuthn_.FinishRegistration(user, state, request);
  if (!credential) {
    log.Error("Failed to finish registration: " + CutForLog(credential.error().text()));
    return Reply(kFinishFailed);
  }

  // The user and its passkey are written in one transaction: a failure or a crash between
  // the two rows must not leave an address that can neither register again nor sign in.
  auto created = db_.CreateUserWithCredential(*email, *display_name, *is_admin,
                                              auth::ToCredential(0, *credential));
  if (!created) {
    const auto& failure = created.error();
    if (failure.step == database::DB::EnrolmentFailure::Step::kCredential) {
      // The user row was written (and is rolled back with the credential): the log tells the
      // same story as when the two were separate writes.
      if (*is_admin) log.Info("Admin user auto-approved: " + CutForLog(*email));
      log.Error("Failed to save credential: " + CutForLog(failure.error.text()));
      return Reply(kCredentialNotSaved);
    }
    if (failure.error.kind == ErrorKind::kConflict) return Reply(kUserAlreadyExists);
    log.Error("Failed to create user: " + CutForLog(failure.error.text()));
    return Reply(kCreateFailed);
  }
  if (*is_admin) log.Info("Admin user auto-approved: " + CutForLog(*email));
  audit::Record(audit::Event::kSignUp,
                created->Approved || !config_.Auth.RequireApproval ? audit::Outcome::kSuccess
                                                                   : audit::Outcome::kPending,
                audit::Reason::kNone, audit::Of(*created), audit::Of(*created),
                request.remote_addr);

  if (!created->Approved && config_.Auth.RequireApproval) {
    notifications_.Notify(notify::EventKind::kSignupPending, *created);
  }
  if (created->Approved || !config_.Auth.RequireApproval) {
    auto auth = sessions_.GetSession(request, sessions::kAuthSession);
    sessions::AuthSession(auth.session)
        .SignIn(created->ID, created->Email, SignInCeremony(credential->flags, provider_on_));
    if (!sessions_.SaveSession(response, auth.session)) {
      return Reply(kAuthSessionNotSaved);
    }
  }

  ceremony.ClearPendingRegistration();
  if (auto saved = sessions_.SaveSession(response, session); !saved) {
    log::Plain().Print("Failed to save session: " + saved.error().text());
  }
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

}  // namespace corvane::handlers
