// Passkey sign-in: begin applies the approval rule and keeps the challenge and user id in
// the ceremony cookie; finish verifies the assertion, records the counter and signs in.
#include "crypto/base64.h"
#include "handlers/handlers.h"
#include "handlers/log_format.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "log/log.h"

namespace corvane::handlers {

http::Response Handlers::BeginLogin(const http::Request& request) const {
  http::Response response;
  std::string email;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("email", email)) {
    writeError(response, "Invalid request body", 400);
    return response;
  }
  auto user = webAuthn_.GetUserByEmail(email);
  if (!user) {
    writeError(response, "User not found", 404);
    return response;
  }
  if (config_.Auth.RequireApproval && !user->GetUser().Approved) {
    writeError(response, "User not approved", 403);
    return response;
  }
  auto start = webAuthn_.BeginLogin(*user);
  if (!start) {
    log::Structured().Error("Failed to begin login: " + start.error().text());
    writeError(response, "Failed to begin login", 500);
    return response;
  }

  const auto& log = log::Structured();
  if (log.Enabled(log::Level::kDebug)) {
    log.Debug("Login options: " + FormatDetailed(start->options));
    log.Debug("Login challenge type: base64url");
    log.Debug("Login challenge value: " + start->state.challenge);
    const auto& ids = start->state.allowed_credential_ids;
    if (!ids.empty()) {
      log.Debug("AllowedCredentials count: " + std::to_string(ids.size()));
      for (std::size_t i = 0; i < ids.size(); ++i) {
        log.Debug("Credential " + std::to_string(i) + " ID type: base64url");
        log.Debug("Credential " + std::to_string(i) + " ID value: " +
                  crypto::EncodeBase64(ids[i], crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded));
      }
    }
  }

  auto fetched = store_.GetSession(request, sessions::kWebAuthnSession);
  fetched.session.Set("challenge", start->state.challenge);
  fetched.session.Set("user_id", user->GetUser().ID);
  if (!store_.SaveSession(response, fetched.session)) {
    writeError(response, "Failed to save session", 500);
    return response;
  }
  writeJSON(response, start->options);
  return response;
}

http::Response Handlers::FinishLogin(const http::Request& request) const {
  http::Response response;
  auto fetched = store_.GetSession(request, sessions::kWebAuthnSession);
  auto& session = fetched.session;
  const auto user_id = session.GetInt("user_id");
  const auto challenge = session.GetString("challenge");
  if (!user_id || !challenge) {
    writeError(response, "Invalid session", 400);
    return response;
  }
  auto stored = db_.GetUser(*user_id);
  if (!stored) {
    writeError(response, "User not found", 404);
    return response;
  }
  auto user = webAuthn_.GetUserByEmail(stored->Email);
  if (!user) {
    writeError(response, "User not found", 404);
    return response;
  }

  webauthn::CeremonyState state;
  state.challenge = *challenge;
  state.user_id.assign(stored->Email.begin(), stored->Email.end());
  const auto& log = log::Structured();
  auto credential = webAuthn_.FinishLogin(*user, state, request);
  if (!credential) {
    log.Error("Failed to finish login: " + credential.error().text());
    writeError(response, "Authentication failed", 401);
    return response;
  }
  if (auto updated = webAuthn_.UpdateCredentialSignCount(credential->id, credential->sign_count); !updated) {
    log.Error("Failed to update sign count: " + updated.error().text());
  }

  auto auth = store_.GetSession(request, sessions::kAuthSession);
  auth.session.Set("authenticated", true);
  auth.session.Set("user_id", stored->ID);
  auth.session.Set("user_email", stored->Email);
  if (!store_.SaveSession(response, auth.session)) {
    writeError(response, "Failed to save auth session", 500);
    return response;
  }

  session.SetNull("challenge");
  session.SetNull("user_id");
  if (auto saved = store_.SaveSession(response, session); !saved) {
    log::Plain().Print("Failed to save session: " + saved.error().text());
  }
  writeJSON(response, json::Object{{"status", "success"},
                                   {"user", json::Object{{"display_name", stored->DisplayName},
                                                         {"email", stored->Email},
                                                         {"id", stored->ID}}}});
  return response;
}

}  // namespace corvane::handlers
