// Bearer tokens at userinfo: where they may come from, what is refused, and the challenge and
// status for each answer.
#include "oidc/bearer_token.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::oidc {
namespace {

// Runs ExtractBearerToken over combinations of Authorization header and form body, then
// BearerChallenge and BearerStatus over the errors a request can end with. Extraction has three
// outcomes: a token, a success that holds nullopt when neither place has one, and a refusal.
// Challenge and status take the same optional error, and for nullopt they give the bare scheme and
// 401.
TEST(ExtractBearerToken, ReadsTheHeaderOrTheForm) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<std::string> body;  // nullopt: no form body
    std::optional<std::string> token;
    const char* refusal;  // nullptr when read
  };
  // The character check runs on the decoded token. A header token may contain +, as in abc+/==,
  // but a+b in the body is decoded to "a b" and refused for its space. An = is accepted at the
  // end, after at least one other character.
  const Case cases[] = {
      {"header", "Bearer mF_9.B5f-4.1JqM", std::nullopt, "mF_9.B5f-4.1JqM", nullptr},
      {"scheme in another case", "bearer  abc+/==", std::nullopt, "abc+/==", nullptr},
      {"form body", std::nullopt, "access_token=abc", "abc", nullptr},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, nullptr},
      {"a form without the token", std::nullopt, "x=1", std::nullopt, nullptr},
      {"both", "Bearer abc", "access_token=abc", std::nullopt,
       "the token is in both the Authorization header and the body"},
      {"repeated in the body", std::nullopt, "access_token=a&access_token=b", std::nullopt,
       "parameter access_token given more than once"},
      {"another scheme", "Basic YTpi", std::nullopt, std::nullopt,
       "the Authorization header is not a Bearer token"},
      {"scheme alone", "Bearer", std::nullopt, std::nullopt,
       "the Authorization header is not a Bearer token"},
      {"empty token", "Bearer ", std::nullopt, std::nullopt,
       "the access token has a character a token may not have"},
      {"padding only", "Bearer ==", std::nullopt, std::nullopt,
       "the access token has a character a token may not have"},
      {"padding inside", "Bearer a=b", std::nullopt, std::nullopt,
       "the access token has a character a token may not have"},
      {"space inside", "Bearer a b", std::nullopt, std::nullopt,
       "the access token has a character a token may not have"},
      {"body token with a space", std::nullopt, "access_token=a+b", std::nullopt,
       "the access token has a character a token may not have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Form> form;
    if (c.body) form = Form::Parse(*c.body).value();
    // A null form pointer means there was no form body, which is distinct from a form that lacks
    // access_token; with no header either, both end in success without a token.
    const auto token = ExtractBearerToken(c.header, form ? &*form : nullptr);
    if (c.refusal == nullptr) {
      // The streamed message is evaluated only when the assertion fails, so error() is not called
      // on a result that holds a value.
      ASSERT_TRUE(token.has_value()) << token.error().description;
      EXPECT_EQ(*token, c.token);
    } else {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(token.error(), MakeProtocolError(ErrorCode::kInvalidRequest, c.refusal));
    }
  }
}

TEST(BearerChallenge, SaysWhatWentWrong) {
  struct Case {
    std::optional<ProtocolError> error;
    const char* challenge;
    int status;
  };
  const Case cases[] = {
      {std::nullopt, "Bearer", 401},
      {MakeProtocolError(ErrorCode::kInvalidToken, "the access token expired"),
       R"(Bearer error="invalid_token", error_description="the access token expired")", 401},
      // Built by hand, not through MakeProtocolError: still cleaned for the quoted string.
      {ProtocolError{ErrorCode::kInvalidRequest, "x \"y\"\r\n"},
       R"(Bearer error="invalid_request", error_description="x ?y???")", 400},
      {ProtocolError{ErrorCode::kInsufficientScope, ""}, R"(Bearer error="insufficient_scope")",
       403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    EXPECT_EQ(BearerChallenge(c.error), c.challenge);
    EXPECT_EQ(BearerStatus(c.error), c.status);
  }
}

}  // namespace
}  // namespace corvane::oidc
