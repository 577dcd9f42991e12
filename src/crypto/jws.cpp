// The compact form: base64url(header) "." base64url(payload) "." base64url(signature), the
// signature over the first two parts exactly as written.
#include "crypto/jws.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "crypto/base64.h"

namespace corvane::crypto {
namespace {

// Signing grows the token in one string and signs that string before its last dot is added;
// verifying checks the same stretch of the received text, never a re-encoded copy. The header only
// selects a key among the caller's, and the payload is handed back once that key's check has
// passed.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unexpected<Error> NotAToken(std::string why) {
  return Fail("not a token of ours: " + std::move(why), ErrorKind::kMalformed);
}

}  // namespace

Result<std::string> SignCompact(const SigningKey& key, std::string_view payload_json) {
  // Joined without JSON escaping: the algorithm name is one of two fixed words, and the kid is the
  // base64url thumbprint SigningKey::From computes.
  std::string header = "{\"alg\":\"";
  header.append(JwsAlgorithmName(key.algorithm()));
  header.append("\",\"kid\":\"").append(key.kid()).append("\",\"typ\":\"JWT\"}");
  std::string token = EncodeBase64(header, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  token.push_back('.');
  AppendBase64(token, Bytes(payload_json), Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  auto signature = key.Sign(Bytes(token));
  if (!signature) return std::unexpected(std::move(signature.error()));
  token.push_back('.');
  AppendBase64(token, *signature, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  return token;
}

Result<std::string> VerifyCompact(std::span<const SigningKey* const> keys, std::string_view token) {
  const std::size_t first = token.find('.');
  // In "a.b.c" `first` is 1 and `second` is 3, so the payload is substr(2, 1) and the signed text
  // substr(0, 3). Fewer than two dots leave `second` at npos.
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return NotAToken("a compact JWS has three parts");
  }
  auto header =
      DecodeBase64(token.substr(0, first), Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  auto payload = DecodeBase64(token.substr(first + 1, second - first - 1), Base64Alphabet::kUrl,
                              Base64Padding::kUnpadded);
  auto signature =
      DecodeBase64(token.substr(second + 1), Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  if (!header || !payload || !signature) return NotAToken("a part is not base64url");
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object, so the
  // next test covers syntax errors and other JSON types alike.
  const auto fields = nlohmann::json::parse(header->begin(), header->end(), nullptr, false);
  if (!fields.is_object()) return NotAToken("the header is not a JSON object");
  const auto alg = fields.find("alg");
  const auto kid = fields.find("kid");
  if (alg == fields.end() || !alg->is_string() || kid == fields.end() || !kid->is_string()) {
    return NotAToken("the header names no algorithm and key");
  }
  for (const SigningKey* key : keys) {
    // The algorithm must be the key's own, so a token cannot choose how it is checked.
    if (key->kid() != kid->get_ref<const std::string&>() ||
        JwsAlgorithmName(key->algorithm()) != alg->get_ref<const std::string&>()) {
      continue;
    }
    // The first key with this kid and algorithm decides: its error is returned unchanged and later
    // keys are not tried.
    if (auto verified = key->Verify(Bytes(token.substr(0, second)), *signature); !verified) {
      return std::unexpected(std::move(verified.error()));
    }
    return std::string(payload->begin(), payload->end());
  }
  return Fail("no key of ours signed the token", ErrorKind::kMismatch);
}

}  // namespace corvane::crypto
