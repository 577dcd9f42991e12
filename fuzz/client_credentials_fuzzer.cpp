// The token endpoint's client authentication: the input as an Authorization header value,
// and (first byte odd) the rest as Basic credentials already base64-encoded, so the reading
// behind the base64 is reached. Whatever is accepted is Basic credentials with a client_id,
// and writing them back the way RFC 6749 section 2.3.1 says reads the same; a body with a
// client_secret beside them is always refused as a second method; and the secret check
// accepts exactly the registered secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"
#include "fuzz_check.h"
#include "oidc/client_authentication.h"

namespace {

using corvane::oidc::ClientAuthMethod;
using corvane::oidc::ErrorCode;
using corvane::oidc::Form;

constexpr std::string_view kSecret = "s3cret value";

corvane::oidc::Client Registered() {
  corvane::oidc::Client client;
  client.id = "app";
  client.auth_methods = {ClientAuthMethod::kSecretBasic};
  client.secret_hash = *corvane::crypto::Sha256(corvane::crypto::AsBytes(kSecret));
  return client;
}

std::string Basic(std::string_view pair) {
  return "Basic " + corvane::crypto::EncodeBase64(pair, corvane::crypto::Base64Alphabet::kStandard,
                                                  corvane::crypto::Base64Padding::kPadded);
}

void Judge(const std::string& header) {
  static const Form kEmpty = *Form::Parse("");
  static const Form kWithSecret = *Form::Parse("client_secret=x");
  static const corvane::oidc::Client kClient = Registered();
  const auto credentials = corvane::oidc::ReadClientCredentials(header, kEmpty);
  const auto doubled = corvane::oidc::ReadClientCredentials(header, kWithSecret);
  FUZZ_CHECK(!doubled.has_value() && doubled.error().via_authorization_header);
  if (!credentials) {
    FUZZ_CHECK(credentials.error().error.code == ErrorCode::kInvalidClient);
    FUZZ_CHECK(credentials.error().via_authorization_header);
    return;
  }
  FUZZ_CHECK(doubled.error().error.code == ErrorCode::kInvalidRequest);
  FUZZ_CHECK(credentials->method == ClientAuthMethod::kSecretBasic);
  FUZZ_CHECK(!credentials->client_id.empty());

  std::string pair;
  corvane::oidc::AppendFormEncoded(pair, credentials->client_id);
  pair.push_back(':');
  corvane::oidc::AppendFormEncoded(pair, credentials->secret);
  const auto again = corvane::oidc::ReadClientCredentials(Basic(pair), kEmpty);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->client_id == credentials->client_id && again->secret == credentials->secret);

  const auto judged = corvane::oidc::AuthenticateClient(*credentials, kClient);
  FUZZ_CHECK(judged.has_value() == (credentials->secret == kSecret));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Judge(std::string(input));
  if (size > 0 && (data[0] & 1) != 0) Judge(Basic(input.substr(1)));
  return 0;
}
