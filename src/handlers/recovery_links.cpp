/*
 * Finds the account for an address, or creates it for the configured administrator, then issues an
 * enrolment link and records it in the audit log. The start-up path first decides whether the
 * administrator still needs a link, then goes through the same function and logs the URL. Of the
 * lookup errors, only kNotFound is acted on; the others go back to the caller.
 */
#include "handlers/recovery_links.h"

#include <string>

#include "handlers/audit.h"
#include "log/log.h"

namespace corvane::handlers {

Result<RecoveryLink> IssueRecoveryLink(const database::DB& db, const config::Config& config,
                                       std::string_view email,
                                       std::chrono::system_clock::time_point now) {
  RecoveryLink out;
  auto user = db.GetUserByEmail(email);
  // The empty check keeps an empty `email` from matching an unset administrator address and
  // creating an account for it.
  if (!user && user.error().kind == ErrorKind::kNotFound && !config.Auth.AdminEmail.empty() &&
      email == config.Auth.AdminEmail) {
    user = db.CreateUserWithApproval(email, "Administrator", true);
    // If the creation failed, `user` now holds that error and the check below returns it.
    out.created = user.has_value();
  }
  if (!user) {
    if (user.error().kind == ErrorKind::kNotFound) {
      return std::unexpected(
          MakeError("no account uses the address " + std::string(email), ErrorKind::kNotFound));
    }
    return std::unexpected(user.error());
  }
  auto link = IssueEnrolmentLink(db, config, user->ID, now);
  if (!link) return std::unexpected(link.error());
  // Recorded only once the link exists, and before the move below empties *user.
  audit::Record(audit::Event::kEnrolmentLinkCreate, audit::Outcome::kSuccess, audit::Reason::kNone,
                {}, audit::Of(*user), "");
  out.user = std::move(*user);
  out.link = std::move(*link);
  return out;
}

Status WriteAdminSetupLink(const database::DB& db, const config::Config& config,
                           std::chrono::system_clock::time_point now) {
  const std::string& admin_email = config.Auth.AdminEmail;
  if (!config.Auth.AdminSetupLink || admin_email.empty()) return {};
  if (auto existing = db.GetUserByEmail(admin_email)) {
    auto credentials = db.GetCredentialsByUserID(existing->ID);
    if (!credentials) return std::unexpected(credentials.error());
    // One passkey is enough to end here without a link.
    if (!credentials->empty()) return {};
  } else if (existing.error().kind != ErrorKind::kNotFound) {
    // A missing account is no error here: it passes on to IssueRecoveryLink, which creates it.
    return std::unexpected(existing.error());
  }
  auto issued = IssueRecoveryLink(db, config, admin_email, now);
  if (!issued) return std::unexpected(issued.error());
  const std::string valid_until =
      log::FormatRFC3339Local(issued->link.expires_at.time_since_epoch().count());
  // The only line that ever carries a token: it reaches whoever reads the service's log.
  log::Structured().Log(log::Level::kWarning,
                        "Administrator account " + admin_email +
                            (issued->created ? " created" : " has no passkey yet") +
                            "; its one-time sign-in link, valid until " + valid_until + ": " +
                            issued->link.url);
  return {};
}

}  // namespace corvane::handlers
