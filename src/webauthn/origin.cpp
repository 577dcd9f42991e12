// The origin rule over the URI parser.
#include "webauthn/origin.h"

#include <algorithm>

#include "webauthn/uri.h"

namespace corvane::webauthn {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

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
    if (EqualIgnoringCase(reduced, allowed)) return {};
  }
  return Fail("Error validating origin", ErrorKind::kMismatch);
}

}  // namespace corvane::webauthn
