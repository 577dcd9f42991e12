// RAND_bytes failure is reported, never papered over with a weaker source.
#include "crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

namespace corvane::crypto {

Status SecureRandomBytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const int chunk = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    if (RAND_bytes(out.data(), chunk) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return Fail(std::string("secure random source failed: ") + buf);
    }
    out = out.subspan(static_cast<std::size_t>(chunk));
  }
  return {};
}

}  // namespace corvane::crypto
