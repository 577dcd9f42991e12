// The authorization request: the input as the query of /oidc/authorize, as it is and (first
// byte odd) after a valid client_id and redirect_uri so that the later checks are reached.
// An accepted request keeps every promise the handler relies on (a registered client and
// redirect URI, openid among scopes the client may have and the provider knows, each once, PKCE
// for the clients that need it, prompt none alone); a refusal sent back names a registered
// redirect URI, its URL reads back to the same error, state and iss, and a refusal shown as a
// page carries no URI and no state. Descriptions stay within RFC 6749's characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "oidc/authorization_request.h"
#include "oidc/authorization_response.h"
#include "oidc/redirect_uri.h"

namespace {

using corvane::oidc::Client;
using corvane::oidc::Form;

constexpr std::string_view kIssuer = "https://id.example.org";

std::vector<Client> Registry() {
  Client web;
  web.id = "web";
  web.redirect_uris = {"https://app.example.org/cb", "https://app.example.org/cb?tenant=a"};
  web.scopes = {"openid", "profile", "email"};
  Client native;
  native.id = "native";
  native.is_public = true;
  native.require_pkce = true;
  native.redirect_uris = {"http://127.0.0.1/cb", "http://[::1]/cb"};
  native.scopes = {"openid", "groups", "offline_access"};
  return {web, native};
}

bool InDescriptionCharset(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E && b != '"' && b != '\\';
  });
}

void Judge(std::string_view query) {
  static const std::vector<Client> kRegistry = Registry();
  static const corvane::oidc::ClientLookup kLookup = corvane::oidc::LookupIn(kRegistry);
  const auto params = Form::Parse(query);
  if (!params) return;
  const auto request = corvane::oidc::ParseAuthorizationRequest(*params, kLookup);
  if (request) {
    FUZZ_CHECK(request->client != nullptr);
    FUZZ_CHECK(corvane::oidc::RedirectUriMatches(*request->client, request->redirect_uri));
    const auto& scopes = request->scopes;
    FUZZ_CHECK(std::find(scopes.begin(), scopes.end(), "openid") != scopes.end());
    for (std::size_t i = 0; i < scopes.size(); ++i) {
      const auto& allowed = request->client->scopes;
      FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), scopes[i]) != allowed.end());
      FUZZ_CHECK(std::find(std::begin(corvane::oidc::kKnownScopes),
                           std::end(corvane::oidc::kKnownScopes),
                           scopes[i]) != std::end(corvane::oidc::kKnownScopes));
      FUZZ_CHECK(std::find(scopes.begin() + static_cast<std::ptrdiff_t>(i) + 1, scopes.end(),
                           scopes[i]) == scopes.end());
    }
    if (request->client->is_public || request->client->require_pkce) {
      FUZZ_CHECK(request->code_challenge.has_value());
    }
    if (request->prompt.none) FUZZ_CHECK(!request->prompt.login && !request->prompt.consent);
    if (request->max_age) FUZZ_CHECK(*request->max_age >= 0);
    FUZZ_CHECK(params->repeated().empty());
    return;
  }
  const auto& refusal = request.error();
  FUZZ_CHECK(InDescriptionCharset(refusal.error.description));
  if (!refusal.redirect_uri) {
    FUZZ_CHECK(!refusal.state.has_value());
    return;
  }
  const auto client_id = params->Single("client_id");
  FUZZ_CHECK(client_id.has_value() && client_id->has_value());
  const Client* client = kLookup(**client_id);
  FUZZ_CHECK(client != nullptr &&
             corvane::oidc::RedirectUriMatches(*client, *refusal.redirect_uri));

  const std::string url = corvane::oidc::AuthorizationErrorUrl(*refusal.redirect_uri, refusal.error,
                                                               refusal.state, kIssuer);
  FUZZ_CHECK(url.starts_with(refusal.redirect_uri->substr(0, refusal.redirect_uri->find('?'))));
  const auto answer = Form::Parse(url.substr(url.find('?') + 1));
  FUZZ_CHECK(answer.has_value());
  const std::string_view code = corvane::oidc::ErrorCodeName(refusal.error.code);
  FUZZ_CHECK(answer->Single("error").value_or(std::nullopt) == code);
  FUZZ_CHECK(answer->Single("iss").value_or(std::nullopt) == kIssuer);
  if (refusal.state) FUZZ_CHECK(answer->Single("state").value_or(std::nullopt) == *refusal.state);
  if (!refusal.error.description.empty()) {
    FUZZ_CHECK(answer->Single("error_description").value_or(std::nullopt) ==
               refusal.error.description);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Judge(input);
  if (size == 0 || (data[0] & 1) == 0) return 0;
  // The second byte picks the client; the rest follows its client_id and redirect_uri.
  const bool native = size > 1 && (data[1] & 1) != 0;
  std::string query = native ? "client_id=native&redirect_uri=http%3A%2F%2F127.0.0.1%3A8000%2Fcb&"
                             : "client_id=web&redirect_uri=https%3A%2F%2Fapp.example.org%2Fcb&";
  query.append(input.substr(std::min<std::size_t>(size, 2)));
  Judge(query);
  return 0;
}
