// What the two cookies hold: each key with the kind of its value, and the steps that write
// them. Handlers read and write the cookies only through these views, so a key is spelled
// once and a misspelt member does not compile.
//
// A member that is missing, null or of another kind reads as absent; a cleared member keeps
// its key with a null value. Members a step does not name stay as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/cookie_session.h"

namespace corvane::sessions {

inline constexpr std::string_view kWebAuthnSession = "webauthn-session";
inline constexpr std::string_view kAuthSession = "auth-session";

// The auth-session cookie: who is signed in.
//   authenticated       bool     true once signed in, false after logout
//   user_id             integer  the user's id
//   user_email          string   the user's address: /auth forwards it, the status and admin
//                                checks look it up
//   reauthenticated_at  integer  the Unix second this browser last proved the user's passkey
//                                with user verification; present only after such a proof
//                                (a sign-in with the UV flag, or a reauthentication), so
//                                another sign-in in the browser never inherits it
//   be                  bool     true when the passkey that signed in is a synced one (the
//                                assertion's BE flag); written only while the OpenID Connect
//                                provider is on, and only when true, since /auth reads every
//                                byte of this cookie and its cost grows with each one
// The sign-in's own ceremony needs no member of its own: the cookie is signed afresh only by a
// sign-in (a reauthentication keeps the signing second), so the signing second is the
// ceremony's, and reauthenticated_at says whether the person's passkey verified them.
class AuthSession {
 public:
  // A view of the session named kAuthSession; it must outlive the view.
  explicit AuthSession(CookieSession& session) : session_(session) {}

  std::optional<bool> Authenticated() const { return session_.Get(kAuthenticated); }
  std::optional<std::int64_t> UserID() const { return session_.Get(kUserID); }
  // Lent, not copied (this is read on every forward-auth request).
  const std::string* UserEmail() const { return session_.Find(kUserEmail); }
  // When the cookie was signed (whole seconds): a revocation voids what was signed up to it.
  std::optional<std::int64_t> SignedAt() const { return session_.signed_at; }
  std::optional<std::int64_t> ReauthenticatedAt() const { return session_.Get(kReauthenticatedAt); }

  // Read only by the provider's endpoints, never by /auth. The second of the passkey
  // ceremony that signed this browser in.
  std::optional<std::int64_t> SignedInAt() const { return session_.signed_at; }
  // Whether a passkey check in this sign-in verified the person (a sign-in with the UV flag, or
  // a reauthentication since).
  bool UserVerified() const { return ReauthenticatedAt().has_value(); }
  bool BackupEligible() const { return session_.Get(kBackupEligible).value_or(false); }

  // The members as /auth's debug line shows them: without the provider's, which that line
  // never named.
  // Copies the members only when the provider's is there, since /auth writes this line.
  std::string FormatForLog() const {
    if (!session_.values.contains(kBackupEligible.name)) return FormatValues(session_.values);
    SessionValues shown = session_.values;
    shown.erase(shown.find(kBackupEligible.name));
    return FormatValues(shown);
  }

  // What a sign-in keeps of its passkey for the provider.
  struct Ceremony {
    bool backup_eligible = false;
  };

  // The end of a sign-up or sign-in; `reauthenticated_at` when its assertion verified the user.
  void SignIn(std::int64_t user_id, const std::string& user_email, const Ceremony& ceremony,
              std::optional<std::int64_t> reauthenticated_at = std::nullopt) {
    session_.Set(kAuthenticated, true);
    session_.Set(kUserID, user_id);
    session_.Set(kUserEmail, user_email);
    if (ceremony.backup_eligible) {
      session_.Set(kBackupEligible, true);
    } else {
      session_.Erase(kBackupEligible);
    }
    if (reauthenticated_at) {
      session_.Set(kReauthenticatedAt, *reauthenticated_at);
    } else {
      session_.Erase(kReauthenticatedAt);
    }
  }
  // A reauthentication of the user already signed in.
  void SetReauthenticated(std::int64_t at) { session_.Set(kReauthenticatedAt, at); }
  // Logout: no longer authenticated, and the user's members cleared.
  void SignOut() {
    session_.Set(kAuthenticated, false);
    session_.Clear(kUserID);
    session_.Clear(kUserEmail);
    session_.Erase(kReauthenticatedAt);
    session_.Erase(kBackupEligible);
  }

 private:
  static constexpr SessionKey<bool> kAuthenticated{"authenticated"};
  static constexpr SessionKey<std::int64_t> kUserID{"user_id"};
  static constexpr SessionKey<std::string> kUserEmail{"user_email"};
  static constexpr SessionKey<std::int64_t> kReauthenticatedAt{"reauthenticated_at"};
  static constexpr SessionKey<bool> kBackupEligible{"be"};

  CookieSession& session_;
};

// The webauthn-session cookie: the passkey ceremony between its begin and finish requests.
//   challenge             string   the challenge sent with either ceremony's options
//   pending_email         string   sign-up: the address being registered
//   pending_display_name  string   sign-up: the display name sent with it
//   pending_is_admin      bool     sign-up: whether the address is an administrator's
//   user_id               integer  sign-in: the user whose passkey is asked for
//   discoverable          bool     sign-in without an address: the challenge is for it
//   passkey_user_id       integer  adding a passkey: the signed-in user it is for
//   reauth_user_id        integer  reauthentication: the signed-in user whose passkey is
//                                  asked for
//   enrol_user_id         integer  sign-in link: the user who is given a passkey
//   enrol_token_hash      string   sign-in link: the SHA-256 of its token, base64url (never
//                                  the token, which the signature does not hide)
//   expires_at            integer  when the challenge's ceremony times out, in Unix
//                                  milliseconds; cookies written before it was kept lack it
// Each ceremony writes and clears its own members only, so a ceremony begun and never
// finished leaves its members in the cookie while the other one runs.
class WebAuthnSession {
 public:
  // A view of the session named kWebAuthnSession; it must outlive the view.
  explicit WebAuthnSession(CookieSession& session) : session_(session) {}

  // Strings are lent, not copied: valid until the ceremony's members are next written.
  const std::string* Challenge() const { return session_.Find(kChallenge); }
  const std::string* PendingEmail() const { return session_.Find(kPendingEmail); }
  const std::string* PendingDisplayName() const { return session_.Find(kPendingDisplayName); }
  std::optional<bool> PendingIsAdmin() const { return session_.Get(kPendingIsAdmin); }
  std::optional<std::int64_t> UserID() const { return session_.Get(kUserID); }
  bool DiscoverableLogin() const { return session_.Get(kDiscoverable).value_or(false); }
  // The signed-in user adding a passkey; kept apart from UserID so that a sign-in ceremony's
  // state can never finish an addition, nor the other way round.
  std::optional<std::int64_t> PasskeyUserID() const { return session_.Get(kPasskeyUserID); }
  // Apart from UserID too: a sign-in's state never finishes a reauthentication.
  std::optional<std::int64_t> ReauthUserID() const { return session_.Get(kReauthUserID); }
  std::optional<std::int64_t> EnrolUserID() const { return session_.Get(kEnrolUserID); }
  const std::string* EnrolTokenHash() const { return session_.Find(kEnrolTokenHash); }
  // A ceremony without a readable expiry reads as long expired: it was begun before the
  // expiry was kept, and a ceremony lasts minutes, so nobody loses more than a retry.
  std::chrono::system_clock::time_point Expiry() const {
    using std::chrono::milliseconds;
    return std::chrono::system_clock::time_point(
        milliseconds(session_.Get(kExpiresAt).value_or(0)));
  }

  // The expiry belongs to the challenge, which both ceremonies share.
  void SetPendingRegistration(const std::string& challenge, const std::string& email,
                              const std::string& display_name, bool is_admin,
                              std::chrono::system_clock::time_point expiry) {
    SetChallenge(challenge, expiry);
    session_.Set(kPendingEmail, email);
    session_.Set(kPendingDisplayName, display_name);
    session_.Set(kPendingIsAdmin, is_admin);
  }
  void ClearPendingRegistration() {
    session_.Clear(kChallenge);
    session_.Clear(kExpiresAt);
    session_.Clear(kPendingEmail);
    session_.Clear(kPendingDisplayName);
    session_.Clear(kPendingIsAdmin);
  }

  void SetPendingLogin(const std::string& challenge, std::int64_t user_id,
                       std::chrono::system_clock::time_point expiry) {
    SetChallenge(challenge, expiry);
    session_.Set(kUserID, user_id);
  }
  void SetPendingEnrolment(const std::string& challenge, std::int64_t user_id,
                           const std::string& token_hash,
                           std::chrono::system_clock::time_point expiry) {
    SetChallenge(challenge, expiry);
    session_.Set(kEnrolUserID, user_id);
    session_.Set(kEnrolTokenHash, token_hash);
  }
  void ClearPendingEnrolment() {
    session_.Clear(kChallenge);
    session_.Clear(kExpiresAt);
    session_.Clear(kEnrolUserID);
    session_.Clear(kEnrolTokenHash);
  }

  void ClearPendingLogin() {
    session_.Clear(kChallenge);
    session_.Clear(kExpiresAt);
    session_.Clear(kUserID);
  }

  // No user is known until the assertion names one, so none is kept.
  void SetPendingDiscoverableLogin(const std::string& challenge,
                                   std::chrono::system_clock::time_point expiry) {
    SetChallenge(challenge, expiry);
    session_.Set(kDiscoverable, true);
  }
  void ClearDiscoverableLogin() {
    session_.Clear(kChallenge);
    session_.Clear(kExpiresAt);
    session_.Clear(kDiscoverable);
  }

  void SetPendingPasskey(const std::string& challenge, std::int64_t user_id,
                         std::chrono::system_clock::time_point expiry) {
    SetChallenge(challenge, expiry);
    session_.Set(kPasskeyUserID, user_id);
  }
  void ClearPendingPasskey() {
    session_.Clear(kChallenge);
    session_.Clear(kExpiresAt);
    session_.Clear(kPasskeyUserID);
  }

  void SetPendingReauthentication(const std::string& challenge, std::int64_t user_id,
                                  std::chrono::system_clock::time_point expiry) {
    SetChallenge(challenge, expiry);
    session_.Set(kReauthUserID, user_id);
  }
  void ClearPendingReauthentication() {
    session_.Clear(kChallenge);
    session_.Clear(kExpiresAt);
    session_.Clear(kReauthUserID);
  }

 private:
  void SetChallenge(const std::string& challenge, std::chrono::system_clock::time_point expiry) {
    using std::chrono::milliseconds;
    session_.Set(kChallenge, challenge);
    session_.Set(kExpiresAt,
                 std::chrono::duration_cast<milliseconds>(expiry.time_since_epoch()).count());
  }

  static constexpr SessionKey<std::string> kChallenge{"challenge"};
  static constexpr SessionKey<std::string> kPendingEmail{"pending_email"};
  static constexpr SessionKey<std::string> kPendingDisplayName{"pending_display_name"};
  static constexpr SessionKey<bool> kPendingIsAdmin{"pending_is_admin"};
  static constexpr SessionKey<std::int64_t> kUserID{"user_id"};
  static constexpr SessionKey<std::int64_t> kPasskeyUserID{"passkey_user_id"};
  static constexpr SessionKey<std::int64_t> kReauthUserID{"reauth_user_id"};
  static constexpr SessionKey<std::int64_t> kExpiresAt{"expires_at"};
  static constexpr SessionKey<bool> kDiscoverable{"discoverable"};
  static constexpr SessionKey<std::int64_t> kEnrolUserID{"enrol_user_id"};
  static constexpr SessionKey<std::string> kEnrolTokenHash{"enrol_token_hash"};

  CookieSession& session_;
};

}  // namespace corvane::sessions
