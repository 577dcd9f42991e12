// The registry of relying parties: oidc.clients as decoded, checked and compiled into the
// records every endpoint of the provider judges requests against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "oidc/client.h"

namespace corvane::oidc {

// A client secret shorter than this is refused: 256 bits, what a random secret should carry.
inline constexpr std::size_t kMinSecretBytes = 32;

// Every client of the section in its order, or the first mistake, named as the file writes it
// ("oidc.clients[1].redirect_uris[0]: ..."). Reads each confidential client's secret_file
// (relative to the working directory) and keeps only its SHA-256. Empty, and nothing read, when
// the section registers no client.
Result<std::vector<Client>> CompileClients(const config::OidcConfig& settings);

// The secret a secret file holds: its first line without the line ending (LF or CR LF), other
// blanks kept. Errors name `path`, never the content.
Result<std::string> ReadSecretFile(const std::string& path);

}  // namespace corvane::oidc
