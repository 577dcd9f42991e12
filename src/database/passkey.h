// A stored credential together with the details its owner sees and changes: the name they
// gave it and when it last signed them in.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "database/credential.h"

namespace corvane::database {

struct Passkey {
  Credential stored;
  std::optional<std::string> name;                       // none: no name was ever given
  std::optional<std::chrono::sys_seconds> last_used_at;  // none until it first signs in
};

}  // namespace corvane::database
