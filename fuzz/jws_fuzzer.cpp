// Compact JWS as a returning ID token brings it: whatever the input, VerifyCompact answers
// without crashing, and accepts only what one of our keys signed. An RS256 signature is
// deterministic, so the one RS256 token it accepts is the one we made; an ES256 one may differ
// in its signature bytes, never in the header and payload it covers. Inputs are tried as they
// are and spliced into our own tokens, so mutations reach the signature check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/jws.h"
#include "fuzz_check.h"

namespace {

using corvane::crypto::JwsAlgorithm;
using corvane::crypto::SigningKey;

struct Issued {
  SigningKey key;
  std::string token;
  std::string signed_part;  // header.payload
};

Issued Issue(JwsAlgorithm algorithm) {
  SigningKey key = *SigningKey::Generate(algorithm);
  std::string token = *corvane::crypto::SignCompact(key, R"({"iss":"https://id.test","sub":"7"})");
  std::string signed_part = token.substr(0, token.rfind('.'));
  return {std::move(key), std::move(token), std::move(signed_part)};
}

void Judge(const Issued& rsa, const Issued& ec, std::string_view token) {
  const SigningKey* keys[] = {&rsa.key, &ec.key};
  const auto verified = corvane::crypto::VerifyCompact(keys, token);
  if (!verified) return;
  const std::string_view signed_part = token.substr(0, token.rfind('.'));
  FUZZ_CHECK(token == rsa.token || signed_part == ec.signed_part);
  FUZZ_CHECK(*verified == R"({"iss":"https://id.test","sub":"7"})");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const Issued rsa = Issue(JwsAlgorithm::kRS256);
  static const Issued ec = Issue(JwsAlgorithm::kES256);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Judge(rsa, ec, input);
  if (size == 0) return 0;
  // The first byte picks a token and a place in it; the rest replaces one byte there onwards.
  const Issued& issued = (data[0] & 1) != 0 ? rsa : ec;
  const std::size_t at = (data[0] >> 1) * issued.token.size() / 128;
  std::string spliced = issued.token.substr(0, at);
  spliced.append(input.substr(1));
  const std::size_t replaced = size - 1;
  if (at + replaced < issued.token.size()) spliced.append(issued.token.substr(at + replaced));
  Judge(rsa, ec, spliced);
  return 0;
}
