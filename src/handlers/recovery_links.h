// Sign-in links issued outside any request: the administrator's setup link at start, and the
// command line's link for an account whose passkeys are lost. Both are the way back in for
// someone who cannot sign in, so both write the same audit line as the admin page's link.
#pragma once

#include <chrono>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "database/db.h"
#include "database/user.h"
#include "handlers/enrolment_link.h"

namespace corvane::handlers {

struct RecoveryLink {
  database::User user;
  EnrolmentLink link;
  bool created = false;  // the administrator's account did not exist and was made for it
};

// A one-time sign-in link for the account with `email`. The administrator's account
// (auth.admin_email) is created, approved, when no account holds the address; any other
// unknown address is kNotFound ("no account uses the address ...").
Result<RecoveryLink> IssueRecoveryLink(const database::DB& db, const config::Config& config,
                                       std::string_view email,
                                       std::chrono::system_clock::time_point now);

// With auth.admin_setup_link, at every start at which the administrator's account has no
// passkey (or does not exist yet): a fresh setup link, written at level warning so that a
// quiet log still shows it. An error is the store's or the link's, for the start to stop on.
Status WriteAdminSetupLink(const database::DB& db, const config::Config& config,
                           std::chrono::system_clock::time_point now);

}  // namespace corvane::handlers
