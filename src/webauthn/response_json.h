// The PublicKeyCredential JSON the browser posts after a ceremony, read into bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::webauthn {

struct AttestationResponseJSON {
  std::string id;
  std::vector<std::uint8_t> raw_id;
  std::string attachment;  // "platform", "cross-platform" or empty
  std::vector<std::uint8_t> client_data_json;
  std::vector<std::uint8_t> attestation_object;
  std::vector<std::string> transports;  // "response"."transports", else "transports"
};

struct AssertionResponseJSON {
  std::string id;
  std::vector<std::uint8_t> raw_id;
  std::string attachment;
  std::vector<std::uint8_t> client_data_json;
  std::vector<std::uint8_t> authenticator_data;
  std::vector<std::uint8_t> signature;
  std::vector<std::uint8_t> user_handle;  // empty when absent
};

// One JSON value (white space may follow, nothing else). Every failure is
// "Parse error for Registration".
Result<AttestationResponseJSON> ParseAttestationResponseJSON(std::string_view body);

// One JSON value of the expected form, else "Parse error for Assertion"; then "id" and
// "type" are checked, each failure naming its member.
Result<AssertionResponseJSON> ParseAssertionResponseJSON(std::string_view body);

// base64url, with or without "=" padding, as browsers and libraries send either.
Result<std::vector<std::uint8_t>> DecodeBase64UrlLenient(std::string_view text);

}  // namespace corvane::webauthn
