// The provider's metadata and key set as a relying party reads them: the checks of a
// discovery test plan (issuer, required endpoints, what must be offered and what never is).
#include "oidc/discovery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>

#include "support/test_support.h"

namespace corvane::oidc {
namespace {

using nlohmann::json;

// Scans the list and compares each entry with the text; a JSON entry equals it only when it is a
// string with exactly that spelling. An empty list gives false, so a negative check through this
// helper says nothing about whether the list was filled.
bool Contains(const json& list, std::string_view value) {
  for (const auto& entry : list) {
    if (entry == value) return true;
  }
  return false;
}

TEST(Discovery, NamesTheIssuerAndAnEndpointUnderItForEachStep) {
  // The order here matters: the signing algorithm list below is compared as a whole array and must
  // come out as RS256, then ES256.
  const std::array algorithms{crypto::JwsAlgorithm::kRS256, crypto::JwsAlgorithm::kES256};
  const json document =
      json::parse(DiscoveryDocument("https://id.example.org", algorithms).value());
  EXPECT_EQ(document["issuer"], "https://id.example.org");
  const struct {
    const char* member;
    const char* url;
  } endpoints[] = {
      {"authorization_endpoint", "https://id.example.org/oidc/authorize"},
      {"token_endpoint", "https://id.example.org/oidc/token"},
      {"userinfo_endpoint", "https://id.example.org/oidc/userinfo"},
      {"jwks_uri", "https://id.example.org/oidc/jwks"},
      {"end_session_endpoint", "https://id.example.org/oidc/logout"},
      {"revocation_endpoint", "https://id.example.org/oidc/revoke"},
  };
  for (const auto& endpoint : endpoints) {
    // The rows share one expectation line, so the trace is what tells which member failed.
    SCOPED_TRACE(endpoint.member);
    EXPECT_EQ(document[endpoint.member], endpoint.url);
  }
  EXPECT_TRUE(Contains(document["scopes_supported"], "openid"));
  // Comparing whole arrays makes an additional entry fail just as a missing one does, whereas the
  // scope check above asks only that openid be present.
  EXPECT_EQ(document["response_types_supported"], json::array({"code"}));
  EXPECT_EQ(document["subject_types_supported"], json::array({"public"}));
  EXPECT_EQ(document["id_token_signing_alg_values_supported"], json::array({"RS256", "ES256"}));
  EXPECT_FALSE(Contains(document["id_token_signing_alg_values_supported"], "none"));
  EXPECT_EQ(document["code_challenge_methods_supported"], json::array({"S256"}));
  // Here "none" stands for a client that authenticates with no secret at the token endpoint. It is
  // unrelated to the unsigned-token algorithm "none", which must stay out of the signing list
  // above.
  EXPECT_EQ(document["token_endpoint_auth_methods_supported"],
            json::array({"client_secret_basic", "client_secret_post", "none"}));
  EXPECT_EQ(document["grant_types_supported"],
            json::array({"authorization_code", "refresh_token"}));
  EXPECT_EQ(document["request_parameter_supported"], false);
  EXPECT_EQ(document["request_uri_parameter_supported"], false);
  EXPECT_EQ(document["authorization_response_iss_parameter_supported"], true);
  // Claims are checked for presence only, so more can be published without touching this test.
  for (const char* claim : {"sub", "iss", "auth_time", "acr", "amr", "email", "groups"}) {
    EXPECT_TRUE(Contains(document["claims_supported"], claim)) << claim;
  }
}

TEST(KeySet, PublishesEachKeyOnceWithItsOwnKid) {
  const crypto::SigningKey rsa = crypto::SigningKey::Generate(crypto::JwsAlgorithm::kRS256).value();
  const crypto::SigningKey ec = crypto::SigningKey::Generate(crypto::JwsAlgorithm::kES256).value();
  // The array holds pointers to the two locals, which must outlive its use; its order is also the
  // order expected in the document.
  const crypto::SigningKey* keys[] = {&rsa, &ec};
  const json set = json::parse(KeySetDocument(keys));
  // Stops the test on a wrong count, because the loop below indexes entries 0 and 1.
  ASSERT_EQ(set["keys"].size(), 2u);
  std::set<std::string> kids;
  for (std::size_t i = 0; i < 2; ++i) {
    // Both sides are parsed first, so member order and spacing do not matter.
    EXPECT_EQ(set["keys"][i], json::parse(crypto::PublicJwkJson(*keys[i])));
    EXPECT_EQ(set["keys"][i]["kid"], keys[i]->kid());
    // In a JWK, "d" holds the private part of RSA and EC keys alike, so one name covers both.
    EXPECT_FALSE(set["keys"][i].contains("d")) << "a private member";
    kids.insert(set["keys"][i]["kid"].get<std::string>());
  }
  // The set drops repeats, so two entries mean that the two kids differ.
  EXPECT_EQ(kids.size(), 2u);
  EXPECT_EQ(KeySetDocument({}), "{\"keys\":[]}");
}

}  // namespace
}  // namespace corvane::oidc
