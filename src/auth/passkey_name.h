// What a passkey is called until its owner names it: the authenticator's model when its
// AAGUID is a well-known one, otherwise the day it was created.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::auth {

// The AAGUID in its text form (8-4-4-4-12 lower-case hex digits); "" unless it has 16 bytes.
std::string AAGUIDText(std::span<const std::uint8_t> aaguid);

// The model's name for a few AAGUIDs that providers publish; none for any other, including
// the all-zero AAGUID, which says only that the authenticator does not tell.
std::optional<std::string_view> AuthenticatorModel(std::span<const std::uint8_t> aaguid);

// "Google Password Manager", or "Passkey of 2026-05-04" (the UTC date of `created_at`).
std::string DefaultPasskeyName(std::span<const std::uint8_t> aaguid,
                               std::chrono::sys_seconds created_at);

}  // namespace corvane::auth
