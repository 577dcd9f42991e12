// How long a configured cookie signing key must be: start-up refuses a guessable one and warns
// about one shorter than the MAC's own output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::config {

// 128 bits: below this a key taken from one's own cookie falls to an offline search.
constexpr std::size_t kMinSessionSecretBytes = 16;
// The output length of SHA-256; RFC 2104 discourages HMAC keys shorter than that.
constexpr std::size_t kGoodSessionSecretBytes = 32;

// Fails, with a text that says how to make a good key, for a key shorter than
// kMinSessionSecretBytes. The text names the length, never the key.
Status CheckSessionSecret(std::string_view secret);

// The warning for a key that passes the check but is shorter than kGoodSessionSecretBytes.
std::optional<std::string> SessionSecretWarning(std::string_view secret);

}  // namespace corvane::config
