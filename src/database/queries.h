// The small typed queries every engine answers on one of its connections, from which DB's
// operations and the store's rules are made: those the operation list (operations.h) answers
// directly, with DB's signatures, and those only rules use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "database/authorization_code.h"
#include "database/consent.h"
#include "database/credential.h"
#include "database/enrolment_token.h"
#include "database/group_membership.h"
#include "database/oidc_token.h"
#include "database/passkey.h"
#include "database/revocation.h"
#include "database/stored_signing_key.h"
#include "database/user.h"

namespace corvane::database {

// What a user's passkeys are, for the rule that keeps the last one.
struct PasskeyHolding {
  std::int64_t total = 0;
  bool holds = false;  // the credential asked about is among them
};

// One per leased connection, for one piece of work; not for two threads at once.
class Queries {
 public:
  virtual ~Queries() = default;

#define CORVANE_STORE_OPERATION(name, metric, result, parameters, arguments, unit) \
  virtual result name parameters = 0;
#define CORVANE_STORE_QUERY(result, name, parameters) virtual result name parameters = 0;
#include "database/operations.h"
};

}  // namespace corvane::database
