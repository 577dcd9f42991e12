// Proof Key for Code Exchange (RFC 7636) with the S256 method only: the shape of a challenge
// or verifier, and the check at the token endpoint.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "oidc/protocol_error.h"

namespace corvane::oidc {

// 43 to 128 characters of ALPHA / DIGIT / "-" / "." / "_" / "~" (RFC 7636 section 4.1); a
// challenge is held to the same grammar.
bool IsPkceText(std::string_view text);

// BASE64URL(SHA-256(ASCII(verifier))), without padding (RFC 7636 section 4.2).
Result<std::string> S256Challenge(std::string_view verifier);

// The token request's code_verifier against the challenge stored with the code:
//   - neither: nothing to check;
//   - a challenge and no verifier: invalid_grant "code_verifier is missing";
//   - a verifier and no challenge: invalid_grant "the code was issued without a code_challenge"
//     (a verifier sent for a code that had none is a downgrade to be refused, not ignored);
//   - a verifier outside the grammar: invalid_request "code_verifier is not 43 to 128
//     unreserved characters";
//   - S256 of the verifier differing from the challenge (constant time): invalid_grant
//     "code_verifier does not match the code_challenge".
std::expected<void, ProtocolError> CheckCodeVerifier(
    std::optional<std::string_view> verifier, std::optional<std::string_view> stored_challenge);

}  // namespace corvane::oidc
