// An authorization code's stored half: the SHA-256 of the code (never the code itself) and
// what its redemption grants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::database {

struct AuthorizationCode {
  std::vector<std::uint8_t> code_hash;
  std::string client_id;
  std::int64_t user_id = 0;
  std::string redirect_uri;
  std::string scope;  // space-separated, as granted
  std::optional<std::string> nonce;
  std::optional<std::string> code_challenge;  // S256, the only method taken
  std::int64_t auth_time = 0;                 // Unix second of the passkey ceremony
  std::string amr;                            // space-separated, e.g. "pop user hwk"
  std::string sid;
  std::int64_t expires_at = 0;          // Unix seconds; refused from this second on
  std::optional<std::int64_t> used_at;  // none until redeemed

  bool operator==(const AuthorizationCode&) const = default;
};

}  // namespace corvane::database
