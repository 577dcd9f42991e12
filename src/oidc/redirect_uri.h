// Whether a redirect_uri is one the client registered (RFC 6749 section 3.1.2.3: simple string
// comparison), with the one exception RFC 8252 section 7.3 makes for native apps, and a plain
// account of a mismatch for the error page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "oidc/client.h"

namespace corvane::oidc {

// True when `received` equals one of client.redirect_uris byte for byte; or, for a public
// client, when a registered loopback URI without a port ("http://127.0.0.1/cb",
// "http://[::1]/cb", "http://localhost/cb") equals `received` once its port (1 to 65535,
// digits only) is taken out: a native app listens on whatever port the system gave it.
bool RedirectUriMatches(const Client& client, std::string_view received);

// For the page shown on a mismatch: the registered URI closest to `received` and how they
// differ, in plain words, e.g.
//   closest registered redirect URI: https://app.example.org/cb; the received one differs in
//   its path (a trailing slash)
// "no redirect URI is registered" when the list is empty. The text quotes `received`, which
// came from anyone: the page must escape it like any other text.
std::string DescribeRedirectUriMismatch(std::span<const std::string> registered,
                                        std::string_view received);

}  // namespace corvane::oidc
