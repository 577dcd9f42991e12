// Handlers: the one object whose methods answer the API, built once by New at start-up.
#pragma once

#include <expected>
#include <optional>

#include "access/access_rules.h"
#include "access/access_snapshot.h"
#include "auth/webauthn.h"
#include "common/clock.h"
#include "config/config.h"
#include "database/db.h"
#include "handlers/respond.h"
#include "http/message.h"
#include "metrics/registry.h"
#include "notify/event.h"
#include "sessions/cookie_contents.h"
#include "sessions/cookie_session_store.h"

namespace corvane::handlers {

class Handlers {
 public:
  // Front end's one setting: {"default_email": ...}. Never fails.
  http::Response GetConfig(const http::Request& request) const;
  // What the front end must know of the site: {"cookie_domain": ..., "rp_display_name": ...},
  // the domain the signed cookies are scoped to ("" when they are host-only) and the name the
  // pages are titled with. Never fails.
  http::Response GetSite(const http::Request& request) const;

  // Endpoints of the passkey ceremonies, signed-in state and administration.
  http::Response BeginRegistration(const http::Request& request) const;
  http::Response FinishRegistration(const http::Request& request) const;
  http::Response BeginLogin(const http::Request& request) const;
  http::Response FinishLogin(const http::Request& request) const;
  http::Response Logout(const http::Request& request) const;
  // POST /api/logout/all: revokes every sign-in of the signed-in user, this one included.
  http::Response LogoutAll(const http::Request& request) const;
  http::Response GetAuthStatus(const http::Request& request) const;
  http::Response ListUsers(const http::Request& request) const;
  http::Response CreateUser(const http::Request& request) const;
  http::Response UpdateUser(const http::Request& request) const;
  http::Response DeleteUser(const http::Request& request) const;
  // POST /api/users/{id}/sessions/revoke: ends the user's sessions, keeps the account.
  http::Response RevokeUserSessions(const http::Request& request) const;
  // GET and PUT /api/users/{id}/groups: the user's groups as a sorted list of names.
  http::Response GetUserGroups(const http::Request& request) const;
  http::Response SetUserGroups(const http::Request& request) const;
  http::Response AuthCheck(const http::Request& request) const;
  // Sign-in without an address: the assertion's user handle says whose passkey it is.
  http::Response BeginDiscoverableLogin(const http::Request& request) const;
  http::Response FinishDiscoverableLogin(const http::Request& request) const;
  // Sign-in links. POST /api/users/{id}/enrolment (administrator): a new one-time link for
  // the user, replacing the last. POST /api/enrolment/qr (administrator): the QR code of a
  // link, as SVG. POST /api/enrol/account: whose account a link is for, so that its page can
  // say so before anything is made. POST /api/enrol/begin and /finish: a passkey for the
  // link's user.
  http::Response CreateEnrolmentLink(const http::Request& request) const;
  http::Response EnrolmentQRCode(const http::Request& request) const;
  http::Response EnrolmentLinkAccount(const http::Request& request) const;
  http::Response BeginEnrolment(const http::Request& request) const;
  http::Response FinishEnrolment(const http::Request& request) const;

  // The signed-in person's passkeys, and the administrator's view of any user's.
  http::Response ListPasskeys(const http::Request& request) const;
  http::Response BeginAddPasskey(const http::Request& request) const;
  http::Response FinishAddPasskey(const http::Request& request) const;
  http::Response RenamePasskey(const http::Request& request) const;
  http::Response RemovePasskey(const http::Request& request) const;
  http::Response ListUserPasskeys(const http::Request& request) const;
  http::Response RemoveUserPasskey(const http::Request& request) const;

  // POST /api/reauthenticate/begin and /finish: an assertion of the signed-in user's passkey
  // with user verification, which lets this browser make the writes RequireReauthentication
  // guards for auth.reauthentication_window.
  http::Response BeginReauthentication(const http::Request& request) const;
  http::Response FinishReauthentication(const http::Request& request) const;

 private:
  // Where both sign-in paths meet once the user is known: the assertion verified against
  // `user`, the counter recorded, the browser signed in, the ceremony's members cleared by
  // `clear_ceremony` and the user returned.
  http::Response FinishSignIn(const http::Request& request,
                              sessions::CookieSession& ceremony_session,
                              void (sessions::WebAuthnSession::*clear_ceremony)(),
                              const database::User& stored, const auth::WebAuthnUser& user,
                              const webauthn::CeremonyState& state) const;

  // The administrator is whoever the signed cookie names with the admin_email address.
  bool isAdmin(const http::Request& request) const;
  // The admin guard: the 403 "Admin access required" answer for everybody else, nothing for
  // the administrator.
  std::optional<http::Response> requireAdmin(const http::Request& request) const;
  // Whether a revocation voids the cookie: its user's, up to or after its signing second.
  bool Revoked(const sessions::AuthSession& session) const;
  // The user the auth cookie names, read back from the store (a cookie for a deleted account
  // is no sign-in), or the 401, 403 or 500 answer that says why there is none.
  std::expected<database::User, Answer> SignedInUser(const http::Request& request) const;
  // The 401 "Reauthentication required" answer unless the auth cookie holds a proof of its
  // user's passkey with user verification (a sign-in with the UV flag, or a reauthentication)
  // within auth.reauthentication_window and after the user's latest revocation; nothing when
  // it does. For the writes that change who can sign in as whom; the caller has checked the
  // sign-in itself.
  std::optional<http::Response> RequireReauthentication(const http::Request& request) const;
  // The current Unix second, as revocations record it.
  std::int64_t NowSeconds() const;
  // After a revocation is written: this process applies it before answering, so the next
  // request through it is refused; other processes follow within their refresh interval.
  void ApplyRevocations() const;
  // Tells the administrator's webhook, if one is set, of `kind` happening to `user` now.
  void Notify(notify::EventKind kind, const database::User& user) const;

  friend Handlers New(const database::DB& db, const auth::WebAuthn& webAuthn,
                      const config::Config& config, access::AccessSnapshot& snapshot,
                      access::AccessRules rules, const Clock& clock, notify::Sink* notify,
                      metrics::Registry* metrics);
  Handlers(const database::DB& db, const auth::WebAuthn& webAuthn, const config::Config& config,
           access::AccessSnapshot& snapshot, access::AccessRules rules,
           sessions::CookieSessionStore store, Clock clock, notify::Sink* notify,
           metrics::Registry* metrics)
      : db_(db),
        webAuthn_(webAuthn),
        config_(config),
        snapshot_(snapshot),
        rules_(std::move(rules)),
        store_(std::move(store)),
        clock_(std::move(clock)),
        notify_(notify),
        metrics_(metrics) {}

  const database::DB& db_;
  const auth::WebAuthn& webAuthn_;
  const config::Config& config_;
  access::AccessSnapshot& snapshot_;
  const access::AccessRules rules_;
  const sessions::CookieSessionStore store_;
  const Clock clock_;
  notify::Sink* const notify_;        // null: no webhook
  metrics::Registry* const metrics_;  // null: metrics off
};

// Builds the Handlers over the database, the relying-party adapter, the loaded configuration and
// the revocation snapshot, all of which must outlive them, the compiled access rules (none: /auth
// lets every signed-in person through), the cookie store signing with the configured session
// secret, and where account events go (none: nowhere), and the registry /auth's outcomes count into
// (none: not counted), which must outlive them too.
Handlers New(const database::DB& db, const auth::WebAuthn& webAuthn, const config::Config& config,
             access::AccessSnapshot& snapshot, access::AccessRules rules = {},
             const Clock& clock = SystemNow, notify::Sink* notify = nullptr,
             metrics::Registry* metrics = nullptr);

// GET /health: {"status":"healthy"}; consults nothing.
http::Response HealthHandler(const http::Request& request);

}  // namespace corvane::handlers
