// ID token and userinfo claims: the exact JSON for one input, what each scope and flag adds,
// at_hash against OpenID Connect Core's example, and a token signed and verified whole.
#include "oidc/id_token_claims.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "crypto/jws.h"
#include "crypto/signing_key.h"

namespace corvane::oidc {
namespace {

using std::chrono::sys_seconds;

// The smallest input the tests start from: only the openid scope, and no session, nonce or access
// token. The user data is awkward on purpose for the tests that grant more: the groups are
// unsorted with "staff" twice, and the name has angle brackets that the writer escapes.
IdTokenInput Input() {
  IdTokenInput input;
  input.issuer = "https://id.example.org";
  input.client_id = "web";
  input.user.user_id = 42;
  input.user.email = "ada@example.org";
  input.user.display_name = "Ada <Lovelace>";
  input.user.groups = {"staff", "admins", "staff"};
  input.user.scopes = {"openid"};
  // The three times differ so that a mix-up shows: issued at 1800000000, expiring 600 seconds
  // later at 1800000600, authenticated 30 seconds earlier at 1799999970.
  input.issued_at = sys_seconds(std::chrono::seconds(1'800'000'000));
  input.expires_at = input.issued_at + std::chrono::minutes(10);
  input.auth_time = input.issued_at - std::chrono::seconds(30);
  return input;
}

TEST(AccessTokenHash, MatchesTheExampleOfOpenIdConnectCore) {
  // OpenID Connect Core 1.0 appendix A.3: the access token and the at_hash of its ID token.
  for (const auto algorithm : {crypto::JwsAlgorithm::kRS256, crypto::JwsAlgorithm::kES256}) {
    // One expected value serves both algorithms because each uses SHA-256: at_hash is the left 16
    // of its 32 bytes, which base64url without padding writes as 22 characters.
    EXPECT_EQ(AccessTokenHash("jHnGEmWYIS4KqHjW8lwVqTpcTwGMaEr9o7Q6av2OB7C", algorithm).value(),
              "77QmUPtjPfzWtF2AnpK9RQ");
  }
}

TEST(AmrValues, FollowTheCredential) {
  struct Case {
    AuthenticationFlags flags;
    std::vector<std::string> want;
  };
  // The first flag turns "hwk" into "swk" and the second appends "mfa"; "pop" and "user" come
  // first in each row. The order is part of the expectation, since vectors are compared element by
  // element.
  const Case cases[] = {
      {{false, false}, {"pop", "user", "hwk"}},
      {{true, false}, {"pop", "user", "swk"}},
      {{false, true}, {"pop", "user", "hwk", "mfa"}},
      {{true, true}, {"pop", "user", "swk", "mfa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.back());
    EXPECT_EQ(AmrValues(c.flags), c.want);
  }
}

TEST(IdTokenClaimsJson, WritesTheTokenClaimsSorted) {
  IdTokenInput input = Input();
  input.session_id = "s-1";
  input.nonce = "n-0S6";
  input.access_token = "jHnGEmWYIS4KqHjW8lwVqTpcTwGMaEr9o7Q6av2OB7C";
  input.authentication = {true, true};
  // The text is compared byte for byte, which fixes the sorted member order, the times as bare
  // numbers and sub as the string "42" made from the numeric user id. The email, name and groups
  // set by Input() stay out, because only openid was granted.
  EXPECT_EQ(IdTokenClaimsJson(input).value(),
            R"({"acr":"phr","amr":["pop","user","swk","mfa"],"at_hash":"77QmUPtjPfzWtF2AnpK9RQ",)"
            R"("aud":"web","auth_time":1799999970,"azp":"web","exp":1800000600,)"
            R"("iat":1800000000,"iss":"https://id.example.org","nonce":"n-0S6","sid":"s-1",)"
            R"("sub":"42"})");
}

TEST(IdTokenClaimsJson, LeavesOutWhatWasNotGiven) {
  const auto claims = nlohmann::json::parse(IdTokenClaimsJson(Input()).value());
  // Two reasons for absence are covered: nonce, at_hash and sid have no source value in Input(),
  // while name, email and groups have one but lack the scope that releases it. A missing claim is
  // left out rather than written as null.
  for (const char* absent : {"nonce", "at_hash", "sid", "name", "email", "groups"}) {
    EXPECT_FALSE(claims.contains(absent)) << absent;
  }
  // The authentication flags were not touched here, so their defaults must give the same list as
  // two false flags.
  EXPECT_EQ(claims["amr"], nlohmann::json({"pop", "user", "hwk"}));
}

TEST(UserinfoClaimsJson, AddsWhatEachScopeGrants) {
  struct Case {
    std::vector<std::string> scopes;
    bool email_verified;
    std::string display_name;
    const char* want;
  };
  // The rows show that preferred_username is the email address, that an empty display name drops
  // "name", and that email_verified is written even when false. Groups come out sorted without
  // repeats: staff, admins, staff becomes admins, staff.
  const Case cases[] = {
      {{"openid"}, true, "Ada", R"({"sub":"42"})"},
      {{"openid", "profile"},
       true,
       "Ada <Lovelace>",
       R"({"name":"Ada \u003cLovelace\u003e","preferred_username":"ada@example.org","sub":"42"})"},
      {{"openid", "profile"}, true, "", R"({"preferred_username":"ada@example.org","sub":"42"})"},
      {{"openid", "email"},
       true,
       "Ada",
       R"({"email":"ada@example.org","email_verified":true,"sub":"42"})"},
      {{"openid", "email"},
       false,
       "Ada",
       R"({"email":"ada@example.org","email_verified":false,"sub":"42"})"},
      {{"openid", "groups"}, true, "Ada", R"({"groups":["admins","staff"],"sub":"42"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Each row starts from a new copy, so scopes or names set by one row cannot leak into the
    // next.
    UserClaimsInput user = Input().user;
    user.scopes = c.scopes;
    user.email_verified = c.email_verified;
    user.display_name = c.display_name;
    EXPECT_EQ(UserinfoClaimsJson(user).value(), c.want);
  }
}

TEST(IdTokenClaimsJson, CarriesTheScopeClaimsToo) {
  IdTokenInput input = Input();
  input.user.scopes = {"openid", "profile", "email", "groups"};
  // With the groups scope granted, a user in no group gets an empty array, unlike an empty display
  // name, whose claim is dropped.
  input.user.groups.clear();
  const auto claims = nlohmann::json::parse(IdTokenClaimsJson(input).value());
  EXPECT_EQ(claims["name"], "Ada <Lovelace>");
  EXPECT_EQ(claims["email"], "ada@example.org");
  EXPECT_EQ(claims["email_verified"], true);
  EXPECT_EQ(claims["groups"], nlohmann::json::array());
}

TEST(IdTokenClaimsJson, SignsIntoATokenThatVerifies) {
  for (const auto algorithm : {crypto::JwsAlgorithm::kRS256, crypto::JwsAlgorithm::kES256}) {
    SCOPED_TRACE(crypto::JwsAlgorithmName(algorithm));
    const crypto::SigningKey key = crypto::SigningKey::Generate(algorithm).value();
    IdTokenInput input = Input();
    // The algorithm in the input is set to that of the signing key, so the claims are built for
    // the same algorithm that signs them.
    input.algorithm = algorithm;
    input.access_token = "token";
    const std::string claims = IdTokenClaimsJson(input).value();
    const std::string token = crypto::SignCompact(key, claims).value();
    const crypto::SigningKey* keys[] = {&key};
    // Verification returns the payload, and comparing it with the claims text shows that signing
    // carried it through byte for byte.
    EXPECT_EQ(crypto::VerifyCompact(keys, token).value(), claims);
  }
}

}  // namespace
}  // namespace corvane::oidc
