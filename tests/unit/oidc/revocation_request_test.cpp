// The revocation request: the token, the hint when it names a type we issue, and the refusals.
#include "oidc/revocation_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::oidc {
namespace {

// Runs form bodies through Form::Parse and then ParseRevocationRequest, once for bodies that must
// be accepted and once for refusals. The token has to appear exactly once and be non-empty. A hint
// is optional, and one that is unknown or empty reads as no hint instead of failing the request.
TEST(ParseRevocationRequest, ReadsTokenAndHint) {
  struct Case {
    const char* body;
    std::optional<TokenTypeHint> hint;
  };
  const Case cases[] = {
      {"token=abc", std::nullopt},
      {"token=abc&token_type_hint=access_token", TokenTypeHint::kAccessToken},
      {"token=abc&token_type_hint=refresh_token", TokenTypeHint::kRefreshToken},
      {"token=abc&token_type_hint=id_token", std::nullopt},
      {"token=abc&token_type_hint=", std::nullopt},
      {"client_id=app&token=abc&other=1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto request = ParseRevocationRequest(Form::Parse(c.body).value());
    ASSERT_TRUE(request.has_value()) << request.error().description;
    EXPECT_EQ(request->token, "abc");
    EXPECT_EQ(request->hint, c.hint);
  }
}

TEST(ParseRevocationRequest, Refuses) {
  struct Case {
    const char* body;
    const char* description;
  };
  // An empty value counts as missing, so "token=" is refused with the same text as an empty body.
  // A repeated hint is refused even though each of its values would be accepted alone.
  const Case cases[] = {
      {"", "token is missing"},
      {"token=", "token is missing"},
      {"token_type_hint=access_token", "token is missing"},
      {"token=a&token=b", "parameter token given more than once"},
      {"token=a&token_type_hint=access_token&token_type_hint=refresh_token",
       "parameter token_type_hint given more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Repeated parameters have to survive Form::Parse, since the refusal is expected from
    // ParseRevocationRequest.
    const auto request = ParseRevocationRequest(Form::Parse(c.body).value());
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error(), MakeProtocolError(ErrorCode::kInvalidRequest, c.description));
  }
}

}  // namespace
}  // namespace corvane::oidc
