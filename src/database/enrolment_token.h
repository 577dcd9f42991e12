// A sign-in link's stored half: the SHA-256 of its token, whose user it enrols, and until when.
#pragma once

#include <cstdint>

namespace corvane::database {

struct EnrolmentToken {
  std::int64_t UserID = 0;
  std::int64_t ExpiresAt = 0;  // Unix seconds; the token is refused from this second on
  bool Used = false;

  bool operator==(const EnrolmentToken&) const = default;
};

}  // namespace corvane::database
