// JWS compact serialisation (RFC 7515 section 7.1) with the service's own keys: it signs the
// tokens it issues and checks only tokens it issued itself (an ID token sent back as a hint).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "crypto/signing_key.h"

namespace corvane::crypto {

// header.payload.signature with the protected header {"alg":...,"kid":...,"typ":"JWT"} and
// `payload_json` (the claims, already encoded) as the payload.
Result<std::string> SignCompact(const SigningKey& key, std::string_view payload_json);

// The payload of `token` when one of `keys` signed it: three strict base64url parts, a header
// naming that key's kid and algorithm (never "none"), and a signature that verifies. kMismatch
// for a token no key of ours signed, kMalformed for anything that is not such a token.
Result<std::string> VerifyCompact(std::span<const SigningKey* const> keys, std::string_view token);

}  // namespace corvane::crypto
