// The audit line's layout is fixed: every member is present on every line, null where it does
// not apply, so a filter never has to ask whether a member exists.
#include "handlers/audit.h"

#include "handlers/log_format.h"
#include "log/log.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers::audit {

// With no default label, a compiler that warns about unhandled enumerators points here when Event
// grows. The return after the switch serves only a value outside those listed.
std::string_view EventName(Event event) {
  switch (event) {
    case Event::kSignUp: return "sign_up";
    case Event::kSignIn: return "sign_in";
    case Event::kCreateUser: return "create_user";
    case Event::kApprove: return "approve";
    case Event::kDeleteUser: return "delete_user";
    case Event::kRevokeSessions: return "revoke_sessions";
    case Event::kPasskeyAdd: return "passkey_add";
    case Event::kPasskeyRename: return "passkey_rename";
    case Event::kPasskeyRemove: return "passkey_remove";
    case Event::kEnrolmentLinkCreate: return "enrolment_link_create";
    case Event::kEnrolmentLinkUse: return "enrolment_link_use";
  }
  return "unknown";
}

std::string_view OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess: return "success";
    case Outcome::kPending: return "pending";
    case Outcome::kRefused: return "refused";
  }
  return "unknown";
}

std::string_view ReasonName(Reason reason) {
  switch (reason) {
    // Record tests for kNone itself and writes null, so this empty text does not reach the log.
    case Reason::kNone: return "";
    case Reason::kUnknownUser: return "unknown_user";
    case Reason::kNotApproved: return "not_approved";
    case Reason::kNoPasskey: return "no_passkey";
    case Reason::kNoCeremony: return "no_ceremony";
    case Reason::kExpired: return "expired";
    case Reason::kVerificationFailed: return "verification_failed";
    case Reason::kUnknownCredential: return "unknown_credential";
    case Reason::kLinkNotValid: return "link_not_valid";
    case Reason::kLinkUsed: return "link_used";
    case Reason::kLinkExpired: return "link_expired";
    case Reason::kTooManyPasskeys: return "too_many_passkeys";
    case Reason::kError: return "error";
  }
  return "unknown";
}

// A failed read is neither logged nor passed on: the audit line still gets the id, with a null
// address.
Party ById(const database::DB& db, std::int64_t id) {
  if (auto user = db.GetUser(id)) return Of(*user);
  return Party{id, std::nullopt};
}

Reason CeremonyFailure(const webauthn::CeremonyState& state,
                       std::chrono::system_clock::time_point now) {
  // Asked only once a finish has failed, so a late answer counts as expired whatever else was
  // wrong with it. The limit itself is still in time: with an expiry of 12:00:00, a failure at
  // exactly 12:00:00 is verification_failed. A state without an expiry never counts as expired.
  return state.expiry && now > *state.expiry ? Reason::kExpired : Reason::kVerificationFailed;
}

Party SignedIn(const sessions::CookieSessionStore& store, const http::Request& request) {
  auto fetched = store.GetSession(request, sessions::kAuthSession);
  if (fetched.error) return {};
  const sessions::AuthSession session(fetched.session);
  // A cookie without the flag counts as not signed in, and so names nobody even if it holds an id
  // or address.
  if (!session.Authenticated().value_or(false)) return {};
  Party party;
  party.id = session.UserID();
  if (const std::string* email = session.UserEmail()) party.email = *email;
  return party;
}

// The result is a view into remote_addr, so it must not outlive the caller's string.
std::string_view ClientAddress(std::string_view remote_addr) {
  if (remote_addr.starts_with('[')) {
    const std::size_t close = remote_addr.find(']');
    // For "[::1]:8080" the bracket closes at index 4, so three characters from index 1 give "::1".
    // An unclosed bracket gives an empty address.
    return close == std::string_view::npos ? std::string_view{} : remote_addr.substr(1, close - 1);
  }
  const std::size_t colon = remote_addr.rfind(':');
  if (colon == std::string_view::npos) return {};  // "unknown": the socket could not say
  return remote_addr.substr(0, colon);
}

void Record(Event event, Outcome outcome, Reason reason, const Party& actor, const Party& subject,
            std::string_view remote_addr) {
  const auto& log = log::Structured();
  // Leaves before any text is built; with info lines turned off there is no audit trail either.
  if (!log.Enabled(log::Level::kInfo)) return;
  using Value = decltype(log::Field::value);
  const auto id = [](const Party& party) -> Value {
    if (party.id) return *party.id;
    return nullptr;
  };
  // Kept in named locals because text takes views: the cut addresses must live until log.Log has
  // returned.
  const std::string actor_email = actor.email ? CutForLog(*actor.email) : std::string();
  const std::string subject_email = subject.email ? CutForLog(*subject.email) : std::string();
  // Presence is passed apart from the value, so an address that is present but empty stays "" and
  // only a missing one becomes null.
  const auto text = [](bool present, std::string_view value) -> Value {
    if (present) return value;
    return nullptr;
  };
  const std::string_view address = ClientAddress(remote_addr);
  const std::string_view reason_name = ReasonName(reason);

  // Reads "audit: sign_in refused (expired)" with a reason and "audit: sign_up pending" without
  // one.
  std::string msg = "audit: ";
  msg += EventName(event);
  msg += ' ';
  msg += OutcomeName(outcome);
  if (reason != Reason::kNone) {
    msg += " (";
    msg += reason_name;
    msg += ')';
  }
  const log::Field fields[] = {
      {"audit", true},
      {"event", EventName(event)},
      {"outcome", OutcomeName(outcome)},
      {"reason", text(reason != Reason::kNone, reason_name)},
      {"actor_id", id(actor)},
      {"actor_email", text(actor.email.has_value(), actor_email)},
      {"subject_id", id(subject)},
      {"subject_email", text(subject.email.has_value(), subject_email)},
      {"address", text(!address.empty(), address)},
  };
  log.Log(log::Level::kInfo, msg, fields);
}

}  // namespace corvane::handlers::audit
