// A proof of the passkey is kept in the sign-in cookie beside the user id, so a copied cookie
// alone cannot make itself a passkey or a sign-in link.
#include "handlers/sign_in_guard.h"

#include "handlers/answers.h"
#include "handlers/revocations.h"
#include "log/log.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {

std::expected<database::User, Answer> SignInGuard::SignedInUser(
    const http::Request& request) const {
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  if (fetched.error) return std::unexpected(kNotAuthenticated);
  const sessions::AuthSession session(fetched.session);
  const auto id = session.UserID();
  const auto* email = session.UserEmail();
  if (!session.Authenticated().value_or(false) || !id || email == nullptr ||
      Revoked(snapshot_, session)) {
    return std::unexpected(kNotAuthenticated);
  }
  auto user = db_.GetUser(*id);
  if (!user) {
    if (user.error().kind == ErrorKind::kNotFound) return std::unexpected(kNotAuthenticated);
    log::Structured().Error("Failed to look up user: " + user.error().text());
    return std::unexpected(kUserLookupFailed);
  }
  if (user->Email != *email) return std::unexpected(kNotAuthenticated);
  if (config_.Auth.RequireApproval && !user->Approved) return std::unexpected(kUserNotApproved);
  return std::move(*user);
}

std::optional<http::Response> SignInGuard::RequireReauthentication(
    const http::Request& request) const {
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  if (fetched.error) return Reply(kReauthenticationRequired);
  const sessions::AuthSession session(fetched.session);
  const auto id = session.UserID();
  const auto at = session.ReauthenticatedAt();
  // A proof from before the account's latest "sign out everywhere" is void with the sessions.
  if (!id || !at || snapshot_.Voids(*id, *at)) return Reply(kReauthenticationRequired);
  if (NowSeconds(clock_) - *at > config_.Auth.ReauthenticationWindow.count()) {
    return Reply(kReauthenticationRequired);
  }
  return std::nullopt;
}

}  // namespace corvane::handlers
