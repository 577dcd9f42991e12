// An access or refresh token's stored half: the SHA-256 of the token (never the token itself),
// the family it belongs to and what it grants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::database {

enum class OidcTokenKind { kAccess, kRefresh };

// The kind column's text.
constexpr std::string_view OidcTokenKindName(OidcTokenKind kind) {
  return kind == OidcTokenKind::kAccess ? "access" : "refresh";
}
inline Result<OidcTokenKind> OidcTokenKindFromName(std::string_view name) {
  if (name == "access") return OidcTokenKind::kAccess;
  if (name == "refresh") return OidcTokenKind::kRefresh;
  return Fail("cannot read column kind as a token kind: " + std::string(name));
}

struct OidcToken {
  std::vector<std::uint8_t> token_hash;
  OidcTokenKind kind = OidcTokenKind::kAccess;
  std::string client_id;
  std::int64_t user_id = 0;
  // Shared by every token issued from one code and by all their refreshes.
  std::vector<std::uint8_t> family;
  std::optional<std::vector<std::uint8_t>> code_hash;  // the code the family came from
  std::string scope;                                   // space-separated, as granted
  std::int64_t auth_time = 0;                          // Unix second of the passkey ceremony
  std::string amr;
  std::string sid;
  // Unix seconds. A token is refused from expires_at on; a refresh token's expires_at is the
  // end of its idle lifetime, family_expires_at the family's absolute end (none for access).
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
  std::optional<std::int64_t> family_expires_at;
  std::optional<std::int64_t> revoked_at;
  std::optional<std::int64_t> rotated_at;  // refresh only: when it was exchanged for a new one

  bool operator==(const OidcToken&) const = default;
};

}  // namespace corvane::database
