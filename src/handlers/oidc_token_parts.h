// Small pieces the provider's endpoints share: how a code or token is made and kept, how a form
// request is recognised, scopes as text, and how the protocol's answers become responses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "http/message.h"
#include "oidc/token_response.h"

namespace corvane::handlers {

// 32 random bytes (16 for a family id), base64url without padding: as many bits as a code.
Result<std::string> NewTokenText();
Result<std::vector<std::uint8_t>> NewFamily();
// What the store keeps of a code or token: its SHA-256.
Result<std::vector<std::uint8_t>> TokenHash(std::string_view token);

// Content-Type application/x-www-form-urlencoded, parameters (a charset) allowed.
bool HasFormBody(const http::Request& request);

std::vector<std::string> SplitScope(std::string_view scope);
std::string JoinScope(const std::vector<std::string>& scopes);

http::Response ToResponse(oidc::TokenAnswer answer);

}  // namespace corvane::handlers
