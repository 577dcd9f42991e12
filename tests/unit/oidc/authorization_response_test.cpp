// The redirect answer's URL: the parameters, their encoding, and the join to a redirect URI
// that may already have a query.
#include "oidc/authorization_response.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "oidc/form.h"

namespace corvane::oidc {
namespace {

// Compares the exact URLs that carry an authorization answer back to a client, for success and for
// error. Both builders take the redirect URI, then the code or the error, an optional state and
// the issuer, and write the parameters in that order after whatever query the URI already has.
// Whole-string comparison pins order, separators and escaping at once, and one error case is also
// parsed back into its fields.
constexpr const char* kIssuer = "https://id.example.org";

TEST(AuthorizationCodeUrl, JoinsTheAnswerToTheRedirectUri) {
  struct Case {
    const char* redirect_uri;
    std::optional<std::string> state;
    const char* want;
  };
  // The join depends on how the URI ends: no query gives ?, an existing query gives &, and a
  // trailing ? or & is reused, so cb?a=1& becomes cb?a=1&code=... with no empty pair between. In
  // the last row the state's space turns into +, its & into %26 and é into its two UTF-8 bytes,
  // %C3%A9.
  const Case cases[] = {
      {"https://app.example.org/cb", "xyz",
       "https://app.example.org/cb?code=Spl-_x&state=xyz&iss=https%3A%2F%2Fid.example.org"},
      {"https://app.example.org/cb", std::nullopt,
       "https://app.example.org/cb?code=Spl-_x&iss=https%3A%2F%2Fid.example.org"},
      {"https://app.example.org/cb?tenant=a", "xyz",
       "https://app.example.org/cb?tenant=a&code=Spl-_x&state=xyz&iss=https%3A%2F%2Fid.example.org"},
      {"https://app.example.org/cb?", std::nullopt,
       "https://app.example.org/cb?code=Spl-_x&iss=https%3A%2F%2Fid.example.org"},
      {"https://app.example.org/cb?a=1&", std::nullopt,
       "https://app.example.org/cb?a=1&code=Spl-_x&iss=https%3A%2F%2Fid.example.org"},
      {"http://127.0.0.1:4000/cb", "a b&c=d/é#",
       "http://127.0.0.1:4000/cb?code=Spl-_x&state=a+b%26c%3Dd%2F%C3%A9%23"
       "&iss=https%3A%2F%2Fid.example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirect_uri);
    EXPECT_EQ(AuthorizationCodeUrl(c.redirect_uri, "Spl-_x", c.state, kIssuer), c.want);
  }
}

TEST(AuthorizationErrorUrl, CarriesErrorDescriptionStateAndIssuer) {
  const std::string url = AuthorizationErrorUrl(
      "https://app.example.org/cb?tenant=a",
      MakeProtocolError(ErrorCode::kInvalidScope, "scope must contain openid"), "x y", kIssuer);
  EXPECT_EQ(url,
            "https://app.example.org/cb?tenant=a&error=invalid_scope&"
            "error_description=scope+must+contain+openid&state=x+y&"
            "iss=https%3A%2F%2Fid.example.org");
  // What the client reads back is what was meant.
  const auto query = Form::Parse(url.substr(url.find('?') + 1)).value();
  EXPECT_EQ(query.Single("error_description").value(), "scope must contain openid");
  EXPECT_EQ(query.Single("state").value(), "x y");
  EXPECT_EQ(query.Single("iss").value(), kIssuer);

  // An empty description and an absent state leave their parameters out altogether, not present
  // with empty values.
  EXPECT_EQ(
      AuthorizationErrorUrl("https://app.example.org/cb",
                            ProtocolError{ErrorCode::kAccessDenied, ""}, std::nullopt, kIssuer),
      "https://app.example.org/cb?error=access_denied&iss=https%3A%2F%2Fid.example.org");
}

TEST(AuthorizationErrorUrl, KeepsAStrayFragmentAfterTheQuery) {
  // The parameters must go in before #top: anything after the # belongs to the fragment, which a
  // browser does not send to the server.
  EXPECT_EQ(
      AuthorizationErrorUrl("https://app.example.org/cb#top",
                            ProtocolError{ErrorCode::kLoginRequired, ""}, std::nullopt, kIssuer),
      "https://app.example.org/cb?error=login_required&iss=https%3A%2F%2Fid.example.org#top");
}

}  // namespace
}  // namespace corvane::oidc
