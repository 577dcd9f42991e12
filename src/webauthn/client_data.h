// Collected client data (W3C WebAuthn, "CollectedClientData"): the JSON the browser builds
// for a ceremony, parsed strictly and kept as it arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace corvane::webauthn {

struct TokenBinding {
  std::optional<std::string> status;  // absent when the member is missing or null
  std::optional<std::string> id;
};

struct CollectedClientData {
  // The JSON exactly as received: its SHA-256 is what the authenticator signed.
  std::vector<std::uint8_t> raw;
  std::string type;       // "webauthn.create" or "webauthn.get" in a genuine ceremony
  std::string challenge;  // base64url text, compared as text by the ceremonies
  std::string origin;
  std::optional<bool> cross_origin;
  std::optional<std::string> top_origin;
  std::optional<TokenBinding> token_binding;

  // One JSON object with nothing but white space after it, in valid UTF-8. "type",
  // "challenge" and "origin" must be strings; "crossOrigin" a boolean, "topOrigin" a string
  // and "tokenBinding" an object whose "status" and "id" are strings, each when present.
  // A member that is null counts as absent; members not named here are ignored. All errors
  // are kMalformed; when the bytes are not JSON at all the text is the JSON reader's own.
  static Result<CollectedClientData> Parse(std::span<const std::uint8_t> json);
};

}  // namespace corvane::webauthn
