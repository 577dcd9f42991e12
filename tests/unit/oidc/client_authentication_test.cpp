// Client authentication at the token endpoint: which method a request used, the refusals of
// two methods and of malformed credentials, and the judgement against the registered client.
#include "oidc/client_authentication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "crypto/hmac.h"

namespace corvane::oidc {
namespace {

// Covers the two stages of client authentication: ReadClientCredentials takes the method, id and
// secret from the Authorization header or the form body, and AuthenticateClient judges them
// against a registered Client, or finds that client through a lookup first. A refusal carries a
// protocol error and a flag for whether the header was used. Basic encodes its pair exactly as
// given, so a test that wants form-encoding inside the credentials writes it out, while Body
// parses an encoded form. Confidential makes clients that share the secret "right secret".
std::string Basic(std::string_view pair) {
  return "Basic " + crypto::EncodeBase64(pair, crypto::Base64Alphabet::kStandard,
                                         crypto::Base64Padding::kPadded);
}

// The result is unwrapped without a check, so the text must be a well-formed form; the empty
// string is accepted and stands for a body without parameters.
Form Body(std::string_view encoded) { return Form::Parse(encoded).value(); }

TEST(ReadClientCredentials, ReadsTheRfcBasicExample) {
  // RFC 6749 section 2.3.1.
  const auto credentials =
      ReadClientCredentials("Basic czZCaGRSa3F0MzpnWDFmQmF0M2JW", Body("grant_type=x"));
  // This has to be an ASSERT: the lines below dereference the result, which is undefined when it
  // holds an error.
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->method, ClientAuthMethod::kSecretBasic);
  EXPECT_EQ(credentials->client_id, "s6BhdRkqt3");
  EXPECT_EQ(credentials->secret, "gX1fBat3bV");
}

TEST(ReadClientCredentials, TellsTheMethodUsed) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    const char* body;
    ClientAuthMethod method;
    const char* client_id;
    const char* secret;
  };
  // The pair is split at its first colon and only then form-decoded. So my%3Aapp:p%3Ass+w%25rd
  // splits into my%3Aapp and p%3Ass+w%25rd, which decode to my:app and "p:ss w%rd"; decoding first
  // would have split inside the id. By the same rule app:a:b has the secret a:b. The substr(6)
  // cuts off "Basic " so that the same credentials can follow another spelling of the scheme.
  const Case cases[] = {
      {"public client", std::nullopt, "client_id=app", ClientAuthMethod::kNone, "app", ""},
      {"secret in the body", std::nullopt, "client_id=app&client_secret=s%20t",
       ClientAuthMethod::kSecretPost, "app", "s t"},
      {"both halves form-encoded", Basic("my%3Aapp:p%3Ass+w%25rd"), "",
       ClientAuthMethod::kSecretBasic, "my:app", "p:ss w%rd"},
      {"colon in the secret unencoded", Basic("app:a:b"), "", ClientAuthMethod::kSecretBasic, "app",
       "a:b"},
      {"scheme in another case, more spaces", "bAsIc   " + Basic("app:s").substr(6), "",
       ClientAuthMethod::kSecretBasic, "app", "s"},
      {"same client_id in the body", Basic("app:s"), "client_id=app",
       ClientAuthMethod::kSecretBasic, "app", "s"},
      {"empty secret", Basic("app:"), "", ClientAuthMethod::kSecretBasic, "app", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto credentials = ReadClientCredentials(c.header, Body(c.body));
    ASSERT_TRUE(credentials.has_value()) << credentials.error().error.description;
    EXPECT_EQ(credentials->method, c.method);
    EXPECT_EQ(credentials->client_id, c.client_id);
    EXPECT_EQ(credentials->secret, c.secret);
  }
}

TEST(ReadClientCredentials, RefusesWithTheRightCode) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    const char* body;
    ErrorCode code;
    const char* description;
  };
  // Two codes are told apart here. A request that contradicts itself, repeats a parameter or sends
  // a secret without an id is kInvalidRequest; one with no authentication, or with a header that
  // can't be read as Basic credentials, is kInvalidClient. A repeated client_id in the body equal
  // to the Basic one is no contradiction, only a different one is.
  const Case cases[] = {
      {"two methods", Basic("app:s"), "client_secret=s", ErrorCode::kInvalidRequest,
       "client_secret in the body and Basic credentials are two authentication methods at once"},
      {"another client in the body", Basic("app:s"), "client_id=other", ErrorCode::kInvalidRequest,
       "client_id in the body differs from the Basic credentials"},
      {"secret without id", std::nullopt, "client_secret=s", ErrorCode::kInvalidRequest,
       "client_secret without client_id"},
      {"repeated client_id", std::nullopt, "client_id=a&client_id=b", ErrorCode::kInvalidRequest,
       "parameter client_id given more than once"},
      {"repeated secret", std::nullopt, "client_id=a&client_secret=b&client_secret=c",
       ErrorCode::kInvalidRequest, "parameter client_secret given more than once"},
      {"nothing", std::nullopt, "grant_type=x", ErrorCode::kInvalidClient,
       "no client authentication"},
      {"another scheme", "Bearer abc", "", ErrorCode::kInvalidClient,
       "the Authorization header is not Basic credentials"},
      {"scheme alone", "Basic", "", ErrorCode::kInvalidClient,
       "the Authorization header is not Basic credentials"},
      {"empty header", "", "", ErrorCode::kInvalidClient,
       "the Authorization header is not Basic credentials"},
      {"not base64", "Basic !!!!", "", ErrorCode::kInvalidClient,
       "the Basic credentials are not base64"},
      {"unpadded", "Basic YXBwOnM", "", ErrorCode::kInvalidClient,
       "the Basic credentials are not base64"},
      {"no colon", Basic("app"), "", ErrorCode::kInvalidClient,
       "the Basic credentials have no colon"},
      {"bad escape", Basic("app%zz:s"), "", ErrorCode::kInvalidClient,
       "the Basic credentials are not form-encoded"},
      {"empty id", Basic(":s"), "", ErrorCode::kInvalidClient,
       "the Basic credentials have an empty client_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto credentials = ReadClientCredentials(c.header, Body(c.body));
    ASSERT_FALSE(credentials.has_value());
    EXPECT_EQ(credentials.error().error.code, c.code);
    EXPECT_EQ(credentials.error().error.description, c.description);
    // The flag follows the presence of the header, not its content: the empty header and the
    // Bearer header both set it, though neither yields credentials.
    EXPECT_EQ(credentials.error().via_authorization_header, c.header.has_value());
  }
}

// The client keeps only the hash of the secret, so a test that expects success must present
// exactly "right secret". The methods are the caller's choice, and is_public is left at its
// default.
Client Confidential(std::vector<ClientAuthMethod> methods) {
  Client client;
  client.id = "app";
  client.secret_hash = crypto::Sha256(crypto::AsBytes("right secret")).value();
  client.auth_methods = std::move(methods);
  return client;
}

TEST(AuthenticateClient, JudgesMethodAndSecret) {
  Client public_client;
  public_client.id = "app";
  public_client.is_public = true;
  public_client.auth_methods = {ClientAuthMethod::kNone};
  const Client basic_only = Confidential({ClientAuthMethod::kSecretBasic});
  const Client both = Confidential({ClientAuthMethod::kSecretBasic, ClientAuthMethod::kSecretPost});
  struct Case {
    const char* name;
    const Client* client;
    ClientAuthMethod method;
    const char* secret;
    const char* refusal;  // nullptr when accepted
  };
  // The method is judged before the secret. A public client that posts "right secret" is refused
  // for its method, and so is a confidential client that sends none. The wrong secrets are near
  // misses: "right secreT" differs in the case of one letter and "right" is a prefix, so a
  // comparison that folds case or stops at the shorter length would fail here.
  const Case cases[] = {
      {"public", &public_client, ClientAuthMethod::kNone, "", nullptr},
      {"public with a secret", &public_client, ClientAuthMethod::kSecretPost, "right secret",
       "the client may not authenticate with client_secret_post"},
      {"basic", &basic_only, ClientAuthMethod::kSecretBasic, "right secret", nullptr},
      {"post where only basic is allowed", &basic_only, ClientAuthMethod::kSecretPost,
       "right secret", "the client may not authenticate with client_secret_post"},
      {"confidential without a secret", &both, ClientAuthMethod::kNone, "",
       "the client may not authenticate with none"},
      {"post", &both, ClientAuthMethod::kSecretPost, "right secret", nullptr},
      {"wrong secret", &both, ClientAuthMethod::kSecretBasic, "right secreT",
       "the client secret is wrong"},
      {"secret's prefix", &both, ClientAuthMethod::kSecretPost, "right",
       "the client secret is wrong"},
      {"empty secret", &both, ClientAuthMethod::kSecretPost, "", "the client secret is wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The id is "app" in every row, as in all three clients, so only the method and the secret can
    // decide the outcome.
    const auto judged = AuthenticateClient(ClientCredentials{c.method, "app", c.secret}, *c.client);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(judged.has_value()) << judged.error().error.description;
      // The lines below read error(), which an accepted result does not have.
      continue;
    }
    ASSERT_FALSE(judged.has_value());
    EXPECT_EQ(judged.error().error, MakeProtocolError(ErrorCode::kInvalidClient, c.refusal));
    // Without a header to look at, the flag is derived from the method: true for Basic, false for
    // a posted secret or none.
    EXPECT_EQ(judged.error().via_authorization_header, c.method == ClientAuthMethod::kSecretBasic);
  }
}

TEST(AuthenticateClient, LooksTheClientUp) {
  // The registry must outlive both the lookup and its results, because a successful answer is a
  // pointer into this vector and not a copy.
  const std::vector<Client> registry{Confidential({ClientAuthMethod::kSecretBasic})};
  const ClientLookup lookup = LookupIn(registry);
  const auto found = AuthenticateClient(Basic("app:right secret"), Body(""), lookup);
  ASSERT_TRUE(found.has_value());
  // Comparing addresses proves that the registered record itself is returned, where comparing ids
  // would also accept a copy.
  EXPECT_EQ(*found, &registry[0]);

  // The secret is the right one for app, so this refusal can come only from the lookup of the id.
  const auto unknown = AuthenticateClient(Basic("other:right secret"), Body(""), lookup);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().error, MakeProtocolError(ErrorCode::kInvalidClient, "unknown client"));
  EXPECT_TRUE(unknown.error().via_authorization_header);

  // Both the method and the secret are wrong here, and the refusal names the method, which shows
  // that the order of the checks also holds when the client is looked up.
  const auto wrong =
      AuthenticateClient(std::nullopt, Body("client_id=app&client_secret=x"), lookup);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().error.description,
            "the client may not authenticate with client_secret_post");
  EXPECT_FALSE(wrong.error().via_authorization_header);
}

}  // namespace
}  // namespace corvane::oidc
