// The origin rule over the URI parser.
#include "webauthn/origin.h"

#include "common/ascii.h"
#include "webauthn/uri.h"

namespace corvane::webauthn {
// Reduces the client's origin to a comparable form and accepts it at the first configured entry
// that matches; an empty list accepts nothing.
Status VerifyOrigin(std::string_view client_origin, std::span<const std::string> configured) {
  std::string reduced;
  if (client_origin.starts_with(kAndroidApkOriginPrefix)) {
    reduced = std::string(client_origin);
  } else {
    auto uri = ParseUriReference(client_origin);
    if (!uri || !uri->is_absolute() || !uri->host || uri->host->empty()) {
      return Fail("Error decoding clientData origin as URL", ErrorKind::kMalformed);
    }
    reduced = *uri->scheme + "://" + *uri->host;
    if (uri->port) reduced += ":" + *uri->port;
  }
  for (const auto& allowed : configured) {
    if (EqualsIgnoreCase(reduced, allowed)) return {};
  }
  return Fail("Error validating origin", ErrorKind::kMismatch);
}

}  // namespace corvane::webauthn
