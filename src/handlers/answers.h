// The answers that more than one endpoint group gives, written once; each group's own file
// lists the rest of its answers.
#pragma once

#include <string_view>

#include "common/error.h"
#include "handlers/respond.h"

namespace corvane::handlers {

constexpr Answer kUserNotFound{404, "User not found"};
constexpr Answer kInvalidRequestBody{400, "Invalid request body"};
constexpr Answer kUserNotApproved{403, "User not approved"};
constexpr Answer kUserAlreadyExists{409, "User already exists"};
constexpr Answer kSessionNotSaved{500, "Failed to save session"};
constexpr Answer kEmailNotAllowed{403, "Email address not allowed"};
constexpr Answer kCreateFailed{500, "Failed to create user"};
constexpr Answer kAuthSessionNotSaved{500, "Failed to save auth session"};
constexpr Answer kNotAuthenticated{401, "Not authenticated"};
// The signed-in user's row could not be read: the passkey endpoints and the guard before them.
constexpr Answer kUserLookupFailed{500, "Failed to look up user"};
// A write that changes who can sign in as whom, without a recent proof of the passkey.
constexpr Answer kReauthenticationRequired{401, "Reauthentication required"};
// An account at database::kMaxPasskeysPerUser: adding a passkey and a sign-in link's enrolment.
constexpr Answer kTooManyPasskeys{409, "Too many passkeys"};
// Both sign-in paths: with an address typed and without.
constexpr Answer kInvalidSession{400, "Invalid session"};
constexpr Answer kAuthenticationFailed{401, "Authentication failed"};
// A passkey the account does not hold: removed from it, though a device still offers it.
constexpr Answer kPasskeyNotRegistered{401, "This passkey is not registered for this account"};
// The store failed otherwise than by missing a row (unreachable, busy, broken): the person is
// told to try again, never that their account is gone.
constexpr Answer kServiceUnavailable{503, "Service temporarily unavailable"};

// A failed read of an account: 404 "User not found" when there is no such row; otherwise 503,
// after an error line "`doing`: <the store's text>".
Answer AccountReadFailure(const Error& error, std::string_view doing);

// An address that could pass for another: control characters, white space at either end.
constexpr Answer kLookAlikeEmail{
    400, "Email must not contain control characters or begin or end with white space"};

}  // namespace corvane::handlers
