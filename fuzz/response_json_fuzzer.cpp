// The finish-registration and finish-login bodies: whatever parses is one JSON text (valid
// UTF-8, no raw NUL, which JSON has no place for) and carries an id that is the one unpadded
// base64url spelling of its bytes; the lenient base64url decoder agrees with the strict one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "fuzz_check.h"
#include "utf8.h"
#include "webauthn/response_json.h"

namespace {

namespace crypto = corvane::crypto;
namespace webauthn = corvane::webauthn;

// Strict unpadded base64url has one spelling per byte string.
void CheckCanonicalId(std::string_view id) {
  auto bytes =
      crypto::DecodeBase64(id, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
  FUZZ_CHECK(bytes.has_value());
  FUZZ_CHECK(crypto::EncodeBase64(*bytes, crypto::Base64Alphabet::kUrl,
                                  crypto::Base64Padding::kUnpadded) == id);
}

// A body either reader accepts is JSON text throughout, to its last byte.
void CheckJsonText(std::string_view body) {
  FUZZ_CHECK(body.find('\0') == std::string_view::npos);
  FUZZ_CHECK(IsValidUtf8(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto attestation = webauthn::ParseAttestationResponseJSON(body)) {
    CheckJsonText(body);
    FUZZ_CHECK(!attestation->id.empty());
    CheckCanonicalId(attestation->id);
  } else {
    FUZZ_CHECK(attestation.error().text() == "Parse error for Registration");
  }
  if (auto assertion = webauthn::ParseAssertionResponseJSON(body)) {
    CheckJsonText(body);
    FUZZ_CHECK(!assertion->id.empty());
    CheckCanonicalId(assertion->id);
  }

  // The whole input as one member value: padding aside, lenient and strict decoding agree,
  // and what decodes re-encodes to the text without its padding.
  auto lenient = webauthn::DecodeBase64UrlLenient(body);
  std::string_view unpadded = body;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
  auto strict = crypto::DecodeBase64(unpadded, crypto::Base64Alphabet::kUrl,
                                     crypto::Base64Padding::kUnpadded);
  FUZZ_CHECK(lenient.has_value() == strict.has_value());
  if (lenient) {
    FUZZ_CHECK(*lenient == *strict);
    FUZZ_CHECK(crypto::EncodeBase64(*lenient, crypto::Base64Alphabet::kUrl,
                                    crypto::Base64Padding::kUnpadded) == unpadded);
  }
  return 0;
}
