// A stored passkey credential, as registration saves it and login reads it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane::database {

struct Credential {
  std::vector<std::uint8_t> ID;  // the credential id the authenticator returned
  std::int64_t UserID = 0;
  std::vector<std::uint8_t> PublicKey;  // COSE_Key bytes
  std::string AttestationType;
  std::vector<std::uint8_t> AAGUID;  // empty when none was stored
  std::uint32_t SignCount = 0;
  bool CloneWarning = false;
  std::chrono::sys_seconds CreatedAt{};  // filled on read; never written

  bool operator==(const Credential&) const = default;
};

}  // namespace corvane::database
