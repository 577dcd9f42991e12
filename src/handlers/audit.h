// The audit trail: one structured info line per account, sign-in, session, passkey and
// sign-in link event, every one in the same layout, so `jq 'select(.audit)'` finds them all:
//   "audit":true, "event", "outcome", "reason" (null unless refused), "actor_id",
//   "actor_email", "subject_id", "subject_email" (null for nobody), "address" (the peer).
// No token, cookie, key or challenge ever reaches these lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/db.h"
#include "database/user.h"
#include "http/message.h"
#include "sessions/cookie_session_store.h"
#include "webauthn/ceremony_state.h"

namespace corvane::handlers::audit {

enum class Event {
  kSignUp,               // sign_up: a passkey sign-up; pending when it waits for approval
  kSignIn,               // sign_in: either sign-in path
  kCreateUser,           // create_user: the administrator adds an account
  kApprove,              // approve
  kDeleteUser,           // delete_user
  kRevokeSessions,       // revoke_sessions: "sign out everywhere", or the administrator's
  kPasskeyAdd,           // passkey_add
  kPasskeyRename,        // passkey_rename
  kPasskeyRemove,        // passkey_remove
  kEnrolmentLinkCreate,  // enrolment_link_create
  kEnrolmentLinkUse,     // enrolment_link_use: a passkey enrolled through a link, or refused
};

enum class Outcome { kSuccess, kPending, kRefused };

// Why a sign-in or a sign-in link was refused, as far as the handlers can tell.
enum class Reason {
  kNone,
  kUnknownUser,         // unknown_user: no account has the address or the passkey's handle
  kNotApproved,         // not_approved
  kNoPasskey,           // no_passkey: the account has none to sign in with
  kNoCeremony,          // no_ceremony: finish without a begun ceremony in the cookie
  kExpired,             // expired: the ceremony outlived its timeout
  kVerificationFailed,  // verification_failed: the passkey's answer did not verify
  kUnknownCredential,   // unknown_credential: a passkey the account does not hold (removed)
  kLinkNotValid,        // link_not_valid: not a link, or replaced by a newer one
  kLinkUsed,            // link_used
  kLinkExpired,         // link_expired
  kTooManyPasskeys,     // too_many_passkeys: the account holds the most passkeys allowed
  kError,               // error: the service failed (its own error line says how)
};

std::string_view EventName(Event event);
std::string_view OutcomeName(Outcome outcome);
std::string_view ReasonName(Reason reason);

// Who acted, or was acted on. No id and no email: nobody, or nobody known.
struct Party {
  std::optional<std::int64_t> id;
  std::optional<std::string> email;
};

inline Party Of(const database::User& user) { return Party{user.ID, user.Email}; }
// Someone known only by the address they typed.
inline Party ByEmail(std::string_view email) { return Party{std::nullopt, std::string(email)}; }
// The user with this id as the store has them now; the id alone when they cannot be read.
Party ById(const database::DB& db, std::int64_t id);
// The person the request's auth cookie names, as it was signed; nobody without one.
Party SignedIn(const sessions::CookieSessionStore& store, const http::Request& request);

// Why a ceremony's finish failed: its time was up at `now`, or the answer did not verify.
Reason CeremonyFailure(const webauthn::CeremonyState& state,
                       std::chrono::system_clock::time_point now);

// The peer's address without its port ("203.0.113.7", "::1"); empty when the socket did not
// say. Forwarded-for headers are not consulted: any client can write them.
std::string_view ClientAddress(std::string_view remote_addr);

// Writes the line; `remote_addr` as http::Request holds it, empty for none (start-up).
void Record(Event event, Outcome outcome, Reason reason, const Party& actor, const Party& subject,
            std::string_view remote_addr);

inline void Success(Event event, const Party& actor, const Party& subject,
                    const http::Request& request) {
  Record(event, Outcome::kSuccess, Reason::kNone, actor, subject, request.remote_addr);
}
inline void Refused(Event event, Reason reason, const Party& actor, const Party& subject,
                    const http::Request& request) {
  Record(event, Outcome::kRefused, reason, actor, subject, request.remote_addr);
}

}  // namespace corvane::handlers::audit
