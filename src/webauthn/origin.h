// The origin rule: whether the origin a browser wrote into the client data is one this
// relying party is configured for.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::webauthn {

inline constexpr std::string_view kAndroidApkOriginPrefix = "android:apk-key-hash:";

// `client_origin` is reduced to scheme "://" host [":" port] as written (path, query,
// fragment and user information dropped); it must be an absolute RFC 3986 URI with a non-empty
// host, else the error is "Error decoding clientData origin as URL" (kMalformed). An origin
// starting with kAndroidApkOriginPrefix is used unchanged. The result must equal one of
// `configured` ignoring ASCII letter case, else "Error validating origin" (kMismatch).
// Configured origins are compared as written: one with a path or a trailing "/" never matches.
Status VerifyOrigin(std::string_view client_origin, std::span<const std::string> configured);

}  // namespace corvane::webauthn
