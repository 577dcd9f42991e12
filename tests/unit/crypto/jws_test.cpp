// Token signing keys and compact JWS: thumbprints and JWKs against RFC 7638's example and
// against keys whose JWK an independent implementation wrote (tests/fixtures/jose), and
// signatures that verify, round-trip through the stored form and refuse every change.
#include "crypto/jws.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/signing_key.h"
#include "support/test_support.h"

namespace corvane::crypto {
namespace {

using test_support::FailsWith;

// The thumbprint hashes only the members RFC 7638 requires for the key type, which for RSA are e,
// kty and n, in byte order and without whitespace. The order of the assignments here therefore has
// no effect on the result.
TEST(JwkThumbprint, MatchesTheRfcExample) {
  // RFC 7638 section 3.1.
  PublicJwk jwk;
  jwk.kty = "RSA";
  jwk.e = "AQAB";
  jwk.n =
      "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tS"
      "oc_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YG"
      "jQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt"
      "-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw";
  EXPECT_EQ(JwkThumbprint(jwk).value(), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

// The name serves both as the trace label and as the stem of the fixture files: "rs256" leads to
// jose/rs256-key.pem and jose/rs256-key.jwk.json.
struct StoredKey {
  JwsAlgorithm algorithm;
  const char* name;
};
// The order matters, because RefusesEveryTokenItDidNotSignAsIs takes index 0 as the RSA key and
// index 1 as the elliptic curve key.
constexpr std::array kStoredKeys{StoredKey{JwsAlgorithm::kRS256, "rs256"},
                                 StoredKey{JwsAlgorithm::kES256, "es256"}};

SigningKey Load(const StoredKey& stored) {
  const std::string pem = test_support::ReadFile(
      test_support::FixturePath(std::string("jose/") + stored.name + "-key.pem"));
  return SigningKey::FromPem(stored.algorithm, pem).value();
}

TEST(SigningKey, PublishesTheJwkAnIndependentImplementationWrites) {
  for (const StoredKey& stored : kStoredKeys) {
    SCOPED_TRACE(stored.name);
    const auto want =
        test_support::ReadFixture(std::string("jose/") + stored.name + "-key.jwk.json");
    const SigningKey key = Load(stored);
    EXPECT_EQ(key.kid(), want["thumbprint"].get<std::string>());
    // The whole object is compared with the fixture, so a surplus member fails the test as surely
    // as a missing one. The members alg and use are checked on their own and then erased, since
    // the fixture's public part does not hold them.
    auto published = nlohmann::json::parse(PublicJwkJson(key));
    EXPECT_EQ(published["alg"], JwsAlgorithmName(stored.algorithm));
    EXPECT_EQ(published["use"], "sig");
    published.erase("alg");
    published.erase("use");
    EXPECT_EQ(published, want["public"]);
    // Members in byte order, so that the published set reads the same on every replica.
    std::vector<std::string> order;
    // nlohmann::json sorts its keys on parsing and would hide a wrong order. ordered_json keeps
    // the members as they stand in the text.
    const auto written = nlohmann::ordered_json::parse(PublicJwkJson(key));
    for (const auto& member : written.items()) {
      order.push_back(member.key());
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

// FromPem receives only the algorithm and the PEM text, so an equal kid after reloading shows that
// it is derived from the key and need not be stored beside it.
TEST(SigningKey, KeepsItsKidThroughTheStoredForm) {
  for (const JwsAlgorithm algorithm : {JwsAlgorithm::kRS256, JwsAlgorithm::kES256}) {
    SCOPED_TRACE(JwsAlgorithmName(algorithm));
    const SigningKey made = SigningKey::Generate(algorithm).value();
    const SigningKey reloaded = SigningKey::FromPem(algorithm, made.PrivatePem().value()).value();
    EXPECT_EQ(reloaded.kid(), made.kid());
    EXPECT_EQ(PublicJwkJson(reloaded), PublicJwkJson(made));
  }
}

// The first two rows are readable keys of the wrong type, and their message names the algorithm
// that was asked for. The last two cannot be read as PEM at all: one is empty, the other is cut in
// half and so lacks its closing line.
TEST(SigningKey, RefusesAStoredKeyOfAnotherKind) {
  const std::string rsa = test_support::ReadFile(test_support::FixturePath("jose/rs256-key.pem"));
  const std::string ec = test_support::ReadFile(test_support::FixturePath("jose/es256-key.pem"));
  const struct {
    JwsAlgorithm algorithm;
    std::string pem;
    const char* text;
  } cases[] = {
      {JwsAlgorithm::kES256, rsa, "the stored signing key is not a ES256 key"},
      {JwsAlgorithm::kRS256, ec, "the stored signing key is not a RS256 key"},
      {JwsAlgorithm::kRS256, "", "the stored signing key is not a PEM private key"},
      {JwsAlgorithm::kRS256, rsa.substr(0, rsa.size() / 2),
       "the stored signing key is not a PEM private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto loaded = SigningKey::FromPem(c.algorithm, c.pem);
    EXPECT_THAT(loaded, FailsWith(c.text));
    // EXPECT_THAT lets the test go on after a mismatch, so error() is read only when there is an
    // error.
    if (!loaded) {
      EXPECT_EQ(loaded.error().kind, ErrorKind::kMalformed);
    }
  }
}

// Returns the dot-separated part at a zero-based index. For "a.b.c" and index 1, start becomes 2
// and end 3, giving "b"; for index 2, end is npos and the rest of the token is taken. The token
// must hold at least index dots, because npos + 1 wraps to 0 and the search would start over at
// the first part.
std::string Part(std::string_view token, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  const std::size_t end = token.find('.', start);
  return std::string(token.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string Decoded(std::string_view part) {
  const auto bytes = DecodeBase64(part, Base64Alphabet::kUrl, Base64Padding::kUnpadded).value();
  return {bytes.begin(), bytes.end()};
}

TEST(Jws, SignsWithAHeaderNamingTheKeyAndVerifiesItsOwnTokens) {
  for (const StoredKey& stored : kStoredKeys) {
    SCOPED_TRACE(stored.name);
    const SigningKey key = Load(stored);
    const std::string claims = R"({"iss":"https://id.example.org","sub":"7"})";
    const std::string token = SignCompact(key, claims).value();
    // The header is compared as text and not as parsed JSON, which pins the member order and the
    // absence of whitespace as well as the values.
    EXPECT_EQ(Decoded(Part(token, 0)), "{\"alg\":\"" +
                                           std::string(JwsAlgorithmName(key.algorithm())) +
                                           "\",\"kid\":\"" + key.kid() + "\",\"typ\":\"JWT\"}");
    EXPECT_EQ(Decoded(Part(token, 1)), claims);
    const std::size_t signature_size =
        DecodeBase64(Part(token, 2), Base64Alphabet::kUrl, Base64Padding::kUnpadded)->size();
    // An ES256 signature in a JWS is the two 32-byte integers r and s side by side, 64 bytes and
    // not the variable-length DER form. An RSA signature is as long as the modulus, here 256 bytes
    // for 2048 bits.
    EXPECT_EQ(signature_size, stored.algorithm == JwsAlgorithm::kES256 ? 64u : 256u);
    const SigningKey* keys[] = {&key};
    EXPECT_EQ(VerifyCompact(keys, token).value(), claims);
  }
}

TEST(Jws, RefusesEveryTokenItDidNotSignAsIs) {
  const SigningKey rsa = Load(kStoredKeys[0]);
  const SigningKey ec = Load(kStoredKeys[1]);
  // This key is never put into the list given to VerifyCompact, so its token fails for want of a
  // matching key, before any question of a bad signature.
  const SigningKey other = SigningKey::Generate(JwsAlgorithm::kES256).value();
  const std::string token = SignCompact(ec, R"({"sub":"7"})").value();
  const std::string header = Part(token, 0);
  const std::string payload = Part(token, 1);
  const std::string signature = Part(token, 2);
  auto b64 = [](std::string_view text) {
    return EncodeBase64(text, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  };
  std::string flipped = signature;
  // The choice between A and B guarantees a real change whatever stood there. A character inside
  // the text is used because the last of the 86 characters carries only 2 bits of the 64 bytes,
  // and a change to its spare bits might not alter the signature.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  // The kinds separate three stages: kMalformed when the token cannot be taken apart, kMismatch
  // when the header's kid and alg fit no given key, kBadSignature when a key was found but the
  // signature does not hold. The short signature drops four characters, exactly three bytes, so it
  // still decodes and fails at the last stage.
  const struct {
    const char* name;
    std::string token;
    ErrorKind kind;
  } cases[] = {
      {"another payload", header + "." + b64(R"({"sub":"8"})") + "." + signature,
       ErrorKind::kBadSignature},
      {"a changed signature", header + "." + payload + "." + flipped, ErrorKind::kBadSignature},
      {"a short signature", header + "." + payload + "." + signature.substr(4),
       ErrorKind::kBadSignature},
      {"alg none", b64(R"({"alg":"none","kid":")" + ec.kid() + "\"}") + "." + payload + ".",
       ErrorKind::kMismatch},
      {"the key's kid with another algorithm",
       b64(R"({"alg":"RS256","kid":")" + ec.kid() + "\"}") + "." + payload + "." + signature,
       ErrorKind::kMismatch},
      {"a stranger's key", SignCompact(other, R"({"sub":"7"})").value(), ErrorKind::kMismatch},
      {"two parts", header + "." + payload, ErrorKind::kMalformed},
      {"four parts", token + ".", ErrorKind::kMalformed},
      {"padding", header + "=." + payload + "." + signature, ErrorKind::kMalformed},
      {"a header that is no object", b64("[]") + "." + payload + "." + signature,
       ErrorKind::kMalformed},
      {"a header without kid", b64(R"({"alg":"ES256"})") + "." + payload + "." + signature,
       ErrorKind::kMalformed},
      {"empty", "", ErrorKind::kMalformed},
  };
  // Both keys are offered, so the row with the EC key's kid and RS256 has an RS256 key at hand and
  // must still be refused: kid and alg have to fit the same key.
  const SigningKey* keys[] = {&rsa, &ec};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verified = VerifyCompact(keys, c.token);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind, c.kind) << verified.error().text();
  }
}

}  // namespace
}  // namespace corvane::crypto
