// The ids that endpoints take from their path: a user's number and a passkey's credential id.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "handlers/respond.h"
#include "http/message.h"

namespace corvane::handlers {

constexpr Answer kUserIDRequired{400, "User ID required"};
constexpr Answer kInvalidUserID{400, "Invalid user ID"};
constexpr Answer kInvalidPasskeyID{400, "Invalid passkey ID"};

// An optional sign, then one or more decimal digits, within signed 64 bits.
std::optional<std::int64_t> ParseUserID(std::string_view text);

// The {id} of the path, or the answer that says why there is none.
std::expected<std::int64_t, Answer> UserIDFromPath(const http::Request& request);

// The path variable `name` as unpadded base64url, as the passkey listings write the ids.
std::expected<std::vector<std::uint8_t>, Answer> CredentialIDFromPath(const http::Request& request,
                                                                      std::string_view name);

}  // namespace corvane::handlers
