// The authorization request: one valid request, then one change per case with the exact
// refusal, and which refusals are shown as a page and which go back to the client.
#include "oidc/authorization_request.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::oidc {
namespace {

// Parses authorization requests against a small client registry and compares every outcome with
// exact values. Params starts from a request that is valid for "web", applies a case's changes and
// passes the result through form encoding and parsing, so most cases state only what differs.
// Refusals fall into two groups, told apart by the error's redirect_uri: it is unset while the
// client or the redirect URI is in doubt, and set once both are settled. Tests of repeated
// parameters write the form text by hand, because Params holds each name once. The registry has to
// outlive the request, whose client points into it.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Returned by value, so each test keeps its own copy in a local that stays alive while the parsed
// request is used. "web" must stay first, since one test compares the client with the address of
// element 0.
std::vector<Client> Registry() {
  Client web;
  // Leaves is_public and require_pkce at their defaults, and requests for it pass without a
  // code_challenge. Its scopes omit "groups", which lets a test see a known scope being dropped.
  web.id = "web";
  web.redirect_uris = {"https://app.example.org/cb"};
  web.auth_methods = {ClientAuthMethod::kSecretBasic};
  web.scopes = {"openid", "profile", "email", "offline_access"};
  Client native;
  native.id = "native";
  native.is_public = true;
  native.require_pkce = true;
  native.redirect_uris = {"http://127.0.0.1/cb"};
  native.auth_methods = {ClientAuthMethod::kNone};
  native.scopes = {"openid", "groups"};
  // Copied after web's fields are filled in, so it shares the redirect URI and scopes. Changing
  // just client_id to "strict" therefore leaves the missing code_challenge as the single fault,
  // and shows that the flag works for a client not marked public.
  Client strict = web;
  strict.id = "strict";
  strict.require_pkce = true;
  return {web, native, strict};
}

// A valid request for "web"; each case overrides or removes (nullopt) some parameters.
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The map makes a change replace the default instead of repeating the name. It also sorts, so
// parameters arrive in alphabetical order, not in the order a case lists them.
Form Params(const Changes& changes) {
  std::map<std::string, std::string> params{{"client_id", "web"},
                                            {"redirect_uri", "https://app.example.org/cb"},
                                            {"response_type", "code"},
                                            {"scope", "openid"},
                                            {"state", "xyz"}};
  for (const auto& [name, value] : changes) {
    // An empty string is a value and is sent as "name=", while nullopt removes the parameter. The
    // client_id cases use both and expect the same refusal.
    if (value) {
      params[name] = *value;
    } else {
      params.erase(name);
    }
  }
  std::vector<FormField> fields;
  for (const auto& [name, value] : params) fields.push_back({name, value});
  // Encoding and parsing again means that spaces, quotes and non-ASCII bytes reach the parser
  // decoded from form text, as in a real request.
  return Form::Parse(EncodeForm(fields)).value();
}

// Sends many optional parameters at once. display, ui_locales and response_mode have no assertion
// of their own: the point is that they cause no refusal.
TEST(ParseAuthorizationRequest, ReadsAValidRequest) {
  const std::vector<Client> registry = Registry();
  const auto request = ParseAuthorizationRequest(
      Params({{"scope", "email  openid address profile groups email offline_access"},
              {"nonce", "n-0S6_WzA2Mj"},
              {"code_challenge", kChallenge},
              {"code_challenge_method", "S256"},
              {"prompt", "login consent select_account"},
              {"max_age", "0"},
              {"login_hint", "ada@example.org"},
              {"id_token_hint", "a.b.c"},
              {"acr_values", "phr  urn:x"},
              {"display", "page"},
              {"ui_locales", "de"},
              {"response_mode", "query"}}),
      LookupIn(registry));
  // Must be an ASSERT, because the lines below dereference the result.
  ASSERT_TRUE(request.has_value()) << request.error().error.description;
  // Compares addresses, not contents: the request refers to the registry's own element, so the
  // vector may not be resized or destroyed while the request is in use.
  EXPECT_EQ(request->client, &registry[0]);
  EXPECT_EQ(request->redirect_uri, "https://app.example.org/cb");
  // Unknown (address) and not allowed (groups) scopes dropped, repeats once, order kept.
  EXPECT_EQ(request->scopes,
            (std::vector<std::string>{"email", "openid", "profile", "offline_access"}));
  EXPECT_EQ(request->state, "xyz");
  EXPECT_EQ(request->nonce, "n-0S6_WzA2Mj");
  EXPECT_EQ(request->code_challenge, kChallenge);
  EXPECT_FALSE(request->prompt.none);
  EXPECT_TRUE(request->prompt.login);
  // select_account is sent too and accepted; no assertion follows for it.
  EXPECT_TRUE(request->prompt.consent);
  // Zero is a value of its own, different from an absent max_age, which the next test expects to
  // be nullopt.
  EXPECT_EQ(request->max_age, 0);
  EXPECT_EQ(request->login_hint, "ada@example.org");
  EXPECT_EQ(request->id_token_hint, "a.b.c");
  // The two spaces between the values produce no empty entry.
  EXPECT_EQ(request->acr_values, (std::vector<std::string>{"phr", "urn:x"}));
}

// With state removed, only the four parameters left by Params are sent. Absent ones must come back
// as nullopt, not as empty strings, so that a caller can tell "not sent" from "sent empty".
TEST(ParseAuthorizationRequest, LeavesOutWhatWasNotAsked) {
  const std::vector<Client> registry = Registry();
  const auto request =
      ParseAuthorizationRequest(Params({{"state", std::nullopt}}), LookupIn(registry));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->scopes, (std::vector<std::string>{"openid"}));
  EXPECT_EQ(request->state, std::nullopt);
  EXPECT_EQ(request->nonce, std::nullopt);
  EXPECT_EQ(request->code_challenge, std::nullopt);
  EXPECT_EQ(request->max_age, std::nullopt);
  EXPECT_TRUE(request->acr_values.empty());
}

TEST(ParseAuthorizationRequest, AcceptsPkceAndAnyLoopbackPortForANativeApp) {
  const std::vector<Client> registry = Registry();
  const auto request =
      ParseAuthorizationRequest(Params({{"client_id", "native"},
                                        {"redirect_uri", "http://127.0.0.1:53117/cb"},
                                        {"scope", "openid groups"},
                                        {"code_challenge", kChallenge},
                                        {"code_challenge_method", "S256"},
                                        {"prompt", "none"},
                                        {"max_age", "3600"}}),
                                LookupIn(registry));
  ASSERT_TRUE(request.has_value()) << request.error().error.description;
  // The URI is kept as received, with its port, and not as registered: the app listens on port
  // 53117, and the registered form does not name it.
  EXPECT_EQ(request->redirect_uri, "http://127.0.0.1:53117/cb");
  // "groups" survives here because this client lists it; the same scope was dropped for "web".
  EXPECT_EQ(request->scopes, (std::vector<std::string>{"openid", "groups"}));
  EXPECT_TRUE(request->prompt.none);
  EXPECT_EQ(request->max_age, 3600);
}

TEST(ParseAuthorizationRequest, ShowsAPageWhenTheClientOrRedirectIsInDoubt) {
  const std::vector<Client> registry = Registry();
  struct Case {
    Changes changes;
    ErrorCode code;
    std::string description;
  };
  // The long client_id shows how a value is echoed. It has 4 + 80 = 84 characters, of which the
  // first 64 are kept: the quote turned into ?, then <b> and 60 x, followed by "...". The redirect
  // rows show that a single trailing slash is enough for a mismatch, and that the message names
  // every part that differs.
  const Case cases[] = {
      {{{"client_id", std::nullopt}}, ErrorCode::kInvalidRequest, "client_id is missing"},
      {{{"client_id", ""}}, ErrorCode::kInvalidRequest, "client_id is missing"},
      {{{"client_id", "nobody"}}, ErrorCode::kInvalidClient, "unknown client_id nobody"},
      {{{"client_id", "\"<b>" + std::string(80, 'x')}},
       ErrorCode::kInvalidClient,
       "unknown client_id ?<b>" + std::string(60, 'x') + "..."},
      {{{"redirect_uri", std::nullopt}}, ErrorCode::kInvalidRequest, "redirect_uri is missing"},
      {{{"redirect_uri", "https://app.example.org/cb/"}},
       ErrorCode::kInvalidRequest,
       "redirect_uri is not registered for this client: closest registered redirect URI: "
       "https://app.example.org/cb; the received one differs in its path (a trailing slash)"},
      // The refusal of a bad redirect URI wins over every later fault.
      {{{"redirect_uri", "https://evil.example/cb"}, {"response_type", "token"}},
       ErrorCode::kInvalidRequest,
       "redirect_uri is not registered for this client: closest registered redirect URI: "
       "https://app.example.org/cb; the received one differs in its host (evil.example instead "
       "of app.example.org)"},
      // The loopback exception is for public clients only.
      {{{"redirect_uri", "http://127.0.0.1:8080/cb"}},
       ErrorCode::kInvalidRequest,
       "redirect_uri is not registered for this client: closest registered redirect URI: "
       "https://app.example.org/cb; the received one differs in its scheme (http instead of "
       "https), its host (127.0.0.1 instead of app.example.org) and its port (8080 instead "
       "of none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto request = ParseAuthorizationRequest(Params(c.changes), LookupIn(registry));
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().error.code, c.code);
    EXPECT_EQ(request.error().error.description, c.description);
    EXPECT_EQ(request.error().redirect_uri, std::nullopt);
    // Each of these cases does send state=xyz, so nullopt here means the state was withheld, not
    // that there was none.
    EXPECT_EQ(request.error().state, std::nullopt);
  }
}

TEST(ParseAuthorizationRequest, ShowsAPageForARepeatedClientOrRedirect) {
  const std::vector<Client> registry = Registry();
  for (const char* repeated : {"client_id", "redirect_uri"}) {
    SCOPED_TRACE(repeated);
    // Written by hand to get a second copy of the name. For client_id the copy has the same value
    // as the first, "web", and is still refused: repetition counts, not disagreement.
    const auto form = Form::Parse(
                          "client_id=web&redirect_uri=https%3A%2F%2Fapp.example.org%2Fcb&"
                          "response_type=code&scope=openid&" +
                          std::string(repeated) + "=web")
                          .value();
    const auto request = ParseAuthorizationRequest(form, LookupIn(registry));
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().error.description,
              "parameter " + std::string(repeated) + " given more than once");
    // Holds for a repeated client_id too, although the redirect_uri in that form is itself a
    // registered one.
    EXPECT_EQ(request.error().redirect_uri, std::nullopt);
  }
}

TEST(ParseAuthorizationRequest, SendsOtherRefusalsBackToTheClient) {
  const std::vector<Client> registry = Registry();
  struct Case {
    Changes changes;
    ErrorCode code;
    const char* description;
  };
  // One more than the upper limit of 128. The letter a is an allowed character, so the length is
  // the only fault.
  const std::string long_challenge(129, 'a');
  // Some rows sit close to a rule's edge. "openidx" shows that scopes match as whole words. The
  // challenge with "=" appended has 44 characters, a permitted length, and fails on the character
  // alone. "+5" and " 5" show that max_age takes digits only, and the value of twenty nines does
  // not fit in 64 bits, so it has to be refused and not wrapped around.
  const Case cases[] = {
      {{{"request", "eyJ.e30."}},
       ErrorCode::kRequestNotSupported,
       "request objects are not supported"},
      {{{"request_uri", "https://app.example.org/r"}},
       ErrorCode::kRequestUriNotSupported,
       "request_uri is not supported"},
      {{{"registration", "{}"}},
       ErrorCode::kRegistrationNotSupported,
       "registration is not supported"},
      {{{"response_type", std::nullopt}}, ErrorCode::kInvalidRequest, "response_type is missing"},
      {{{"response_type", "token"}},
       ErrorCode::kUnsupportedResponseType,
       "response_type token is not supported; use code"},
      {{{"response_type", "code id_token"}},
       ErrorCode::kUnsupportedResponseType,
       "response_type code id_token is not supported; use code"},
      {{{"response_mode", "fragment"}},
       ErrorCode::kInvalidRequest,
       "response_mode fragment is not supported; use query"},
      {{{"response_mode", "form_post"}},
       ErrorCode::kInvalidRequest,
       "response_mode form_post is not supported; use query"},
      {{{"scope", std::nullopt}}, ErrorCode::kInvalidScope, "scope must contain openid"},
      {{{"scope", "profile email"}}, ErrorCode::kInvalidScope, "scope must contain openid"},
      {{{"scope", "openidx profile"}}, ErrorCode::kInvalidScope, "scope must contain openid"},
      {{{"scope", "openid pro\"file"}},
       ErrorCode::kInvalidScope,
       "scope holds a character a scope may not have"},
      {{{"scope", "openid \xc3\xa9"}},
       ErrorCode::kInvalidScope,
       "scope holds a character a scope may not have"},
      {{{"code_challenge", kChallenge}, {"code_challenge_method", "plain"}},
       ErrorCode::kInvalidRequest,
       "code_challenge_method plain is not supported; use S256"},
      {{{"code_challenge", kChallenge}, {"code_challenge_method", "s256"}},
       ErrorCode::kInvalidRequest,
       "code_challenge_method s256 is not supported; use S256"},
      {{{"code_challenge", kChallenge}},
       ErrorCode::kInvalidRequest,
       "code_challenge_method is missing, and plain is not supported; use S256"},
      {{{"code_challenge_method", "S256"}},
       ErrorCode::kInvalidRequest,
       "code_challenge_method without code_challenge"},
      {{{"code_challenge", "short"}, {"code_challenge_method", "S256"}},
       ErrorCode::kInvalidRequest,
       "code_challenge is not 43 to 128 unreserved characters"},
      {{{"code_challenge", long_challenge}, {"code_challenge_method", "S256"}},
       ErrorCode::kInvalidRequest,
       "code_challenge is not 43 to 128 unreserved characters"},
      {{{"code_challenge", std::string(kChallenge) + "="}, {"code_challenge_method", "S256"}},
       ErrorCode::kInvalidRequest,
       "code_challenge is not 43 to 128 unreserved characters"},
      {{{"client_id", "strict"}},
       ErrorCode::kInvalidRequest,
       "code_challenge is required for this client"},
      {{{"prompt", "none login"}},
       ErrorCode::kInvalidRequest,
       "prompt none may not be combined with others"},
      {{{"prompt", "select_account none"}},
       ErrorCode::kInvalidRequest,
       "prompt none may not be combined with others"},
      {{{"prompt", "create"}}, ErrorCode::kInvalidRequest, "prompt create is not supported"},
      {{{"max_age", "-1"}},
       ErrorCode::kInvalidRequest,
       "max_age is not a non-negative number of seconds"},
      {{{"max_age", "+5"}},
       ErrorCode::kInvalidRequest,
       "max_age is not a non-negative number of seconds"},
      {{{"max_age", "1.5"}},
       ErrorCode::kInvalidRequest,
       "max_age is not a non-negative number of seconds"},
      {{{"max_age", " 5"}},
       ErrorCode::kInvalidRequest,
       "max_age is not a non-negative number of seconds"},
      {{{"max_age", "99999999999999999999"}},
       ErrorCode::kInvalidRequest,
       "max_age is not a non-negative number of seconds"},
      // The order of the checks: request objects before the response type, the response type
      // before the scope.
      {{{"request", "x"}, {"response_type", "token"}},
       ErrorCode::kRequestNotSupported,
       "request objects are not supported"},
      {{{"response_type", "token"}, {"scope", "email"}},
       ErrorCode::kUnsupportedResponseType,
       "response_type token is not supported; use code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto request = ParseAuthorizationRequest(Params(c.changes), LookupIn(registry));
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().error.code, c.code);
    EXPECT_EQ(request.error().error.description, c.description);
    // Client and redirect URI were accepted before these checks ran, so the refusal carries the
    // address to send it to. The row for "strict" can share this expectation because that client
    // has web's redirect URI.
    EXPECT_EQ(request.error().redirect_uri, "https://app.example.org/cb");
    // The state goes back unchanged, which lets the client match the refusal to the request it
    // made.
    EXPECT_EQ(request.error().state, "xyz");
  }
}

TEST(ParseAuthorizationRequest, RefusesAnyRepeatedParameterWithoutEchoingAnUnclearState) {
  const std::vector<Client> registry = Registry();
  struct Case {
    const char* extra;
    const char* description;
    // What the refusal should echo. It is nullopt just for the repeated state, where "xyz" and
    // "abc" are both candidates and neither can be preferred.
    std::optional<std::string> state;
  };
  // The rule is not limited to parameters with a meaning here: "foo" given twice is refused as
  // well. A repeated scope is refused even though both copies say "openid".
  const Case cases[] = {
      {"&scope=openid", "parameter scope given more than once", "xyz"},
      {"&foo=1&foo=2", "parameter foo given more than once", "xyz"},
      {"&state=abc", "parameter state given more than once", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    const auto form = Form::Parse(
                          "client_id=web&redirect_uri=https%3A%2F%2Fapp.example.org%2Fcb&"
                          "response_type=code&scope=openid&state=xyz" +
                          std::string(c.extra))
                          .value();
    const auto request = ParseAuthorizationRequest(form, LookupIn(registry));
    ASSERT_FALSE(request.has_value());
    // Compares the whole error object, not just its code and description one by one as the tests
    // above do.
    EXPECT_EQ(request.error().error, MakeProtocolError(ErrorCode::kInvalidRequest, c.description));
    EXPECT_EQ(request.error().redirect_uri, "https://app.example.org/cb");
    EXPECT_EQ(request.error().state, c.state);
  }
}

// Params adds no code_challenge by default, so changing the client and its redirect URI is enough
// to reach this refusal. The default scope "openid" is one this client may ask for.
TEST(ParseAuthorizationRequest, RequiresPkceOfAPublicClient) {
  const std::vector<Client> registry = Registry();
  const auto request = ParseAuthorizationRequest(
      Params({{"client_id", "native"}, {"redirect_uri", "http://127.0.0.1:4000/cb"}}),
      LookupIn(registry));
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().error.description, "code_challenge is required for this client");
  // The refusal is addressed to port 4000 as received, so it reaches the running app; the
  // registered URI has no port.
  EXPECT_EQ(request.error().redirect_uri, "http://127.0.0.1:4000/cb");
}

}  // namespace
}  // namespace corvane::oidc
