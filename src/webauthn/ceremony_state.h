// What a finish operation needs to know about the begin that preceded it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::webauthn {

struct CeremonyState {
  std::string challenge;              // base64url without padding, as sent to the browser
  std::vector<std::uint8_t> user_id;  // the user handle the ceremony was begun for
  std::vector<std::vector<std::uint8_t>> allowed_credential_ids;  // login only; empty: any
  std::optional<std::chrono::system_clock::time_point> expiry;    // none: never expires
  std::string user_verification;  // "required" makes the finish demand the UV flag
};

}  // namespace corvane::webauthn
