// Start-up checks of settings that load fine but cannot work together: each mistake here
// shows otherwise only as a browser refusing a ceremony or dropping a cookie.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace corvane::config {

// One text per mistake found, naming the setting as it is written in the YAML file (and its
// environment variable where there is one), in this order: an rp_origins entry that is not an
// origin; rp_id (when set) not the host or a parent domain of an origin's host; cookie_domain set
// but not the host or a parent domain of an origin's host; an origin neither https nor local
// (localhost, *.localhost, 127.0.0.1, ::1); cors.allowed_origins holding "*" while
// cookie_domain is set; with the provider on, an oidc.issuer neither https nor on a loopback
// host (localhost, 127.0.0.0/8, [::1]). Host names compare ignoring ASCII letter case and one
// trailing dot; an IP literal is covered only by itself. Empty when nothing is wrong.
std::vector<std::string> ConfigWarnings(const Config& config);

}  // namespace corvane::config
