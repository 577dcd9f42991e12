// Token endpoint answers: the success body, the error body, and status and headers for each.
#include "oidc/token_response.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace corvane::oidc {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers are compared as a vector, so their order counts as well as their text; a challenge is
// expected after these three.
const Headers kNoStore{
    {"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};

TEST(TokenSuccessAnswer, WritesTheTokens) {
  // The fields are positional: access token, lifetime, ID token, refresh token, scopes. The body
  // lists its members in alphabetical order and joins the scopes with a single space.
  IssuedTokens tokens{"at", 600, "h.p.s", "rt", {"openid", "offline_access"}};
  auto answer = TokenSuccessAnswer(tokens).value();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers, kNoStore);
  EXPECT_EQ(answer.body,
            R"({"access_token":"at","expires_in":600,"id_token":"h.p.s","refresh_token":"rt",)"
            R"("scope":"openid offline_access","token_type":"Bearer"})");

  // An unset refresh token and an empty ID token must leave their members out of the body
  // altogether, not write them as null or "".
  tokens.refresh_token.reset();
  tokens.id_token.clear();
  tokens.scopes = {"openid"};
  EXPECT_EQ(TokenSuccessAnswer(tokens).value().body,
            R"({"access_token":"at","expires_in":600,"scope":"openid","token_type":"Bearer"})");
}

TEST(TokenErrorAnswer, ChoosesStatusAndChallenge) {
  struct Case {
    ProtocolError error;
    bool via_header;
    int status;
    const char* body;
    bool challenge;
  };
  // Status 401 and the challenge need both invalid_client and credentials that came via the
  // header; either one alone gives 400. An empty description drops error_description from the
  // body.
  const Case cases[] = {
      {MakeProtocolError(ErrorCode::kInvalidGrant, "the code was used"), false, 400,
       R"({"error":"invalid_grant","error_description":"the code was used"})", false},
      {MakeProtocolError(ErrorCode::kInvalidClient, "unknown client"), false, 400,
       R"({"error":"invalid_client","error_description":"unknown client"})", false},
      {MakeProtocolError(ErrorCode::kInvalidClient, "the client secret is wrong"), true, 401,
       R"({"error":"invalid_client","error_description":"the client secret is wrong"})", true},
      // Only invalid_client earns the challenge.
      {MakeProtocolError(ErrorCode::kInvalidRequest, "x"), true, 400,
       R"({"error":"invalid_request","error_description":"x"})", false},
      {ProtocolError{ErrorCode::kUnsupportedGrantType, ""}, false, 400,
       R"({"error":"unsupported_grant_type"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const TokenAnswer answer = TokenErrorAnswer(c.error, c.via_header);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    Headers want = kNoStore;
    if (c.challenge) want.emplace_back("WWW-Authenticate", "Basic realm=\"corvane\"");
    EXPECT_EQ(answer.headers, want);
  }
}

TEST(MakeProtocolError, KeepsDescriptionsInTheAllowedCharacters) {
  // Each byte that is not allowed becomes one "?", so the length stays at 12: both quotes, the
  // backslash, the newline, and two for the two-byte UTF-8 character.
  EXPECT_EQ(MakeProtocolError(ErrorCode::kInvalidRequest, "a \"b\" \\c\n\xc3\xa9~").description,
            "a ?b? ?c???~");
  EXPECT_EQ(Quote(std::string(64, 'a')), std::string(64, 'a'));
  // The cut applies from 65 characters on and the dots come on top, so the result is 67 long.
  EXPECT_EQ(Quote(std::string(65, 'a')), std::string(64, 'a') + "...");
}

}  // namespace
}  // namespace corvane::oidc
