// A person's passkeys: list, add (a registration ceremony for the signed-in user), rename and
// remove; and the administrator's view of any user's passkeys.
#include "handlers/passkeys.h"

#include <expected>

#include "auth/passkey_name.h"
#include "common/utf8.h"
#include "crypto/base64.h"
#include "handlers/answers.h"
#include "handlers/audit.h"
#include "handlers/ceremony_user.h"
#include "handlers/log_format.h"
#include "handlers/path_ids.h"
#include "handlers/request_body.h"
#include "handlers/respond.h"
#include "log/log.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {
namespace {

// The passkey endpoints' own answers besides their success (shared ones: answers.h).
constexpr Answer kPasskeyNotFound{404, "Passkey not found"};
// Answers a kConflict from DeletePasskey, which is told through keep_last whether the last passkey
// must stay.
constexpr Answer kLastPasskey{409, "This is your only passkey: add another one before removing it"};
constexpr Answer kInvalidPasskeyName{
    400, "Passkey name must be 1 to 64 characters, without control characters"};
// Covers three cases alike: no ceremony was begun, its challenge is gone, or it was begun for
// another user.
constexpr Answer kNoPendingPasskey{400, "Invalid session - no pending passkey"};
constexpr Answer kPasskeyNotVerified{400, "The new passkey could not be verified"};
// Answers a kConflict from SaveCredential; the limit on passkeys per user is a separate error kind
// with its own answer.
constexpr Answer kPasskeyAlreadyRegistered{409, "Passkey already registered"};
constexpr Answer kBeginFailed{500, "Failed to begin adding a passkey"};
constexpr Answer kPasskeyNotSaved{500, "Failed to save passkey"};
constexpr Answer kListFailed{500, "Failed to list passkeys"};
constexpr Answer kRenameFailed{500, "Failed to rename passkey"};
constexpr Answer kRemoveFailed{500, "Failed to remove passkey"};

// Long enough for "Work laptop (second drawer)"-style names in any script, short enough to
// fit a list row.
constexpr std::size_t kMaxNameCharacters = 64;

// The form in which credential ids leave in JSON. It has no '+', '/' or '=', so a client can put
// an id straight into the path of a rename or remove request.
std::string Base64Url(std::span<const std::uint8_t> bytes) {
  return crypto::EncodeBase64(bytes, crypto::Base64Alphabet::kUrl,
                              crypto::Base64Padding::kUnpadded);
}

json::Value ToJSON(const database::Passkey& passkey) {
  const auto& stored = passkey.stored;
  // Filled only for a passkey that has been used; the member is written either way, so clients
  // find the same keys in each object.
  json::Value last_used;
  if (passkey.last_used_at)
    last_used = json::Time{*passkey.last_used_at, 0, std::chrono::seconds{0}};
  // A passkey without a stored name gets one worked out from its AAGUID and creation time on each
  // read. Nothing is written back, so a later rename simply takes precedence.
  return json::Object{
      {"id", Base64Url(stored.ID)},
      {"name", passkey.name.value_or(auth::DefaultPasskeyName(stored.AAGUID, stored.CreatedAt))},
      {"created_at", json::Time{stored.CreatedAt, 0, std::chrono::seconds{0}}},
      {"last_used_at", std::move(last_used)},
      {"aaguid", auth::AAGUIDText(stored.AAGUID)},
  };
}

// Always an array, [] for a user without passkeys.
http::Response PasskeyList(const database::DB& db, std::int64_t user_id) {
  // Shared by the person's own list and the administrator's, so the caller must have settled who
  // may see `user_id` before calling.
  auto passkeys = db.GetPasskeysByUserID(user_id);
  if (!passkeys) {
    log::Structured().Error("Failed to list passkeys: " + passkeys.error().text());
    return Reply(kListFailed);
  }
  json::Array list;
  list.reserve(passkeys->size());
  for (const auto& passkey : *passkeys) list.push_back(ToJSON(passkey));
  http::Response response;
  writeJSON(response, std::move(list));
  return response;
}

// Counts code points, not bytes: 64 characters of three bytes each make 192 bytes and pass, while
// 65 ASCII letters do not. An empty name fails on the count at the end.
bool IsAcceptableName(std::string_view name) {
  std::size_t characters = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = Utf8Sequence(bytes + i, name.size() - i, cp);
    // A length of 0 means the bytes are not valid UTF-8. Returning here also keeps the loop from
    // standing still, as `i` would not advance.
    if (length == 0) return false;
    // Shuts out the controls below 0x20 and the range 0x7f to 0x9f, which is DEL and the C1
    // controls. 0xa0 is the first one allowed again.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;
    i += length;
    ++characters;
  }
  return characters >= 1 && characters <= kMaxNameCharacters;
}

http::Response Success() {
  http::Response response;
  writeJSON(response, json::Object{{"status", "success"}});
  return response;
}

}  // namespace

http::Response Passkeys::ListPasskeys(const http::Request& request) const {
  auto user = sign_in_.SignedInUser(request);
  if (!user) return Reply(user.error());
  return PasskeyList(db_, user->ID);
}

// First half of the ceremony: checks the sign-in, the limit and a recent proof of identity, then
// keeps the challenge in the WebAuthn session and sends the options to the browser.
// FinishAddPasskey picks the challenge up from there.
http::Response Passkeys::BeginAddPasskey(const http::Request& request) const {
  http::Response response;
  auto signed_in = sign_in_.SignedInUser(request);
  if (!signed_in) return Reply(signed_in.error());
  // Nothing is read from the body, but what there is must be JSON.
  if (!request.body.empty() && !JsonBody::Parse(request.body)) return Reply(kInvalidRequestBody);
  // Read afresh because the steps below need the user's credentials: their count for the limit,
  // and the user itself for the registration options.
  auto user = GetUserByEmail(db_, signed_in->Email);
  if (!user) {
    log::Structured().Error("Failed to look up user: " + user.error().text());
    return Reply(kUserLookupFailed);
  }
  // Refused before the authenticator makes a key that could never be stored; the finish
  // checks again, with the insert.
  if (user->CredentialCount() >= database::kMaxPasskeysPerUser) return Reply(kTooManyPasskeys);
  // Placed after the limit check, so a person who cannot add another passkey is not asked to prove
  // themselves for nothing.
  if (auto refused = sign_in_.RequireReauthentication(request)) return std::move(*refused);
  auto start = webAuthn_.BeginRegistration(*user);
  if (!start) {
    log::Structured().Error("Failed to begin adding a passkey: " + start.error().text());
    return Reply(kBeginFailed);
  }
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  // The user's id is stored beside the challenge so that the finish can tell whose ceremony it
  // was, and the expiry so that it can be held to the same deadline.
  sessions::WebAuthnSession(fetched.session)
      .SetPendingPasskey(start->state.challenge, signed_in->ID, *start->state.expiry);
  // Has to succeed before the options go out: without the saved challenge the finish would refuse
  // the key the authenticator had just made.
  if (!sessions_.SaveSession(response, fetched.session)) return Reply(kSessionNotSaved);
  writeJSON(response, start->options);
  return response;
}

// Second half of the ceremony: rebuilds the state the begin left in the session, has the browser's
// answer verified against it and stores the new credential. The pending state is cleared once the
// passkey is saved, so a failure before that leaves it in place.
http::Response Passkeys::FinishAddPasskey(const http::Request& request) const {
  http::Response response;
  auto signed_in = sign_in_.SignedInUser(request);
  if (!signed_in) return Reply(signed_in.error());
  // Again at the write: the proof the begin saw may have run out since.
  if (auto refused = sign_in_.RequireReauthentication(request)) return std::move(*refused);
  auto fetched = sessions_.GetSession(request, sessions::kWebAuthnSession);
  auto& session = fetched.session;
  sessions::WebAuthnSession ceremony(session);
  const auto pending_user = ceremony.PasskeyUserID();
  const auto* challenge = ceremony.Challenge();
  // A ceremony begun under another sign-in on this browser is not this user's to finish.
  if (!pending_user || *pending_user != signed_in->ID || challenge == nullptr) {
    return Reply(kNoPendingPasskey);
  }
  auto user = GetUserByEmail(db_, signed_in->Email);
  if (!user) {
    log::Structured().Error("Failed to look up user: " + user.error().text());
    return Reply(kUserLookupFailed);
  }
  // The session holds the challenge, the user and the expiry; the ceremony's user id is not among
  // them and is rebuilt from the email's bytes.
  webauthn::CeremonyState state;
  state.challenge = *challenge;
  state.user_id.assign(signed_in->Email.begin(), signed_in->Email.end());
  state.expiry = ceremony.Expiry();

  const auto& log = log::Structured();
  auto credential = webAuthn_.FinishRegistration(*user, state, request);
  if (!credential) {
    log.Error("Failed to finish adding a passkey: " + CutForLog(credential.error().text()));
    return Reply(kPasskeyNotVerified);
  }
  // The store has the last word on duplicates and on the limit, since another registration may
  // have finished after the begin counted.
  if (auto saved = db_.SaveCredential(auth::ToCredential(signed_in->ID, *credential)); !saved) {
    if (saved.error().kind == ErrorKind::kConflict) return Reply(kPasskeyAlreadyRegistered);
    if (saved.error().kind == ErrorKind::kLimit) return Reply(kTooManyPasskeys);
    log.Error("Failed to save passkey: " + CutForLog(saved.error().text()));
    return Reply(kPasskeyNotSaved);
  }
  log.Info("Passkey added: " + CutForLog(signed_in->Email));
  // Actor and subject are the same person here; removal by an administrator is where they differ.
  audit::Success(audit::Event::kPasskeyAdd, audit::Of(*signed_in), audit::Of(*signed_in), request);

  ceremony.ClearPendingPasskey();
  // The passkey is already stored by now, so a failure to save the session is logged and the
  // answer remains a success. Reporting an error would make the person add the key again and meet
  // the conflict answer.
  if (auto saved = sessions_.SaveSession(response, session); !saved) {
    log::Plain().Print("Failed to save session: " + saved.error().text());
  }
  // Returns the id in the same encoding as the list, so the client can go straight on to rename
  // the new passkey.
  writeJSON(response, json::Object{{"status", "success"}, {"id", Base64Url(credential->id)}});
  return response;
}

// The path and the body are checked before the proof of identity is asked for, so a malformed
// request is turned down without bothering the person.
http::Response Passkeys::RenamePasskey(const http::Request& request) const {
  auto user = sign_in_.SignedInUser(request);
  if (!user) return Reply(user.error());
  auto id = CredentialIDFromPath(request, "id");
  if (!id) return Reply(id.error());
  std::string name;
  auto body = JsonBody::Parse(request.body);
  if (!body || !body->Text("name", name)) return Reply(kInvalidRequestBody);
  if (!IsAcceptableName(name)) return Reply(kInvalidPasskeyName);
  // A name is what a person goes by to tell their own passkeys from one slipped in.
  if (auto refused = sign_in_.RequireReauthentication(request)) return std::move(*refused);
  // The user's id goes along with the credential's, so the rename is confined to the caller's own
  // passkeys. One that is not found under that user gives 404.
  if (auto renamed = db_.RenamePasskey(user->ID, *id, name); !renamed) {
    if (renamed.error().kind == ErrorKind::kNotFound) return Reply(kPasskeyNotFound);
    log::Structured().Error("Failed to rename passkey: " + renamed.error().text());
    return Reply(kRenameFailed);
  }
  audit::Success(audit::Event::kPasskeyRename, audit::Of(*user), audit::Of(*user), request);
  return Success();
}

http::Response Passkeys::RemovePasskey(const http::Request& request) const {
  auto user = sign_in_.SignedInUser(request);
  if (!user) return Reply(user.error());
  auto id = CredentialIDFromPath(request, "id");
  if (!id) return Reply(id.error());
  if (auto refused = sign_in_.RequireReauthentication(request)) return std::move(*refused);
  // With keep_last the store itself refuses to remove the only passkey. Counting here first would
  // leave a gap in which two removals at once could take the last two.
  if (auto removed = db_.DeletePasskey(user->ID, *id, /*keep_last=*/true); !removed) {
    if (removed.error().kind == ErrorKind::kNotFound) return Reply(kPasskeyNotFound);
    if (removed.error().kind == ErrorKind::kConflict) return Reply(kLastPasskey);
    log::Structured().Error("Failed to remove passkey: " + removed.error().text());
    return Reply(kRemoveFailed);
  }
  log::Structured().Info("Passkey removed: " + CutForLog(user->Email));
  audit::Success(audit::Event::kPasskeyRemove, audit::Of(*user), audit::Of(*user), request);
  return Success();
}

http::Response Passkeys::ListUserPasskeys(const http::Request& request) const {
  // Must stay first: the steps below read an account chosen by the path, not the caller's own.
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  // Without this lookup an unknown user id would come out as an empty list, the same as a user who
  // has no passkeys.
  if (auto user = db_.GetUser(*id); !user) {
    return Reply(AccountReadFailure(user.error(), "Failed to list passkeys"));
  }
  return PasskeyList(db_, *id);
}

// The administrator may remove a user's last passkey: the user can be given a new one. Not
// their own last: nobody could give the administrator one but the administrator.
http::Response Passkeys::RemoveUserPasskey(const http::Request& request) const {
  if (auto refused = admin_.requireAdmin(request)) return std::move(*refused);
  const auto id = UserIDFromPath(request);
  if (!id) return Reply(id.error());
  auto credential_id = CredentialIDFromPath(request, "credential_id");
  if (!credential_id) return Reply(credential_id.error());
  // The account is needed for its email, which decides keep_last and names the person in the log
  // and the audit entry.
  auto user = db_.GetUser(*id);
  if (!user) return Reply(AccountReadFailure(user.error(), "Failed to remove passkey"));
  if (auto refused = sign_in_.RequireReauthentication(request)) return std::move(*refused);
  // Looks at the account being changed, not at the caller. For an ordinary user it is false and
  // the last passkey may go; for an administrator's account it is true and the store answers
  // kConflict.
  const bool keep_last = config_.IsAdmin(user->Email);
  if (auto removed = db_.DeletePasskey(*id, *credential_id, keep_last); !removed) {
    if (removed.error().kind == ErrorKind::kNotFound) return Reply(kPasskeyNotFound);
    if (removed.error().kind == ErrorKind::kConflict) return Reply(kLastPasskey);
    log::Structured().Error("Failed to remove passkey: " + removed.error().text());
    return Reply(kRemoveFailed);
  }
  log::Structured().Info("Passkey removed by the administrator: " + CutForLog(user->Email));
  // The actor is taken from the request's session and the subject is the account's owner, so the
  // entry shows who removed whose passkey.
  audit::Success(audit::Event::kPasskeyRemove, audit::SignedIn(sessions_, request),
                 audit::Of(*user), request);
  return Success();
}

}  // namespace corvane::handlers
