// Reading and judging the authorization request.
#include "oidc/authorization_request.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "oidc/pkce.h"
#include "oidc/redirect_uri.h"

namespace corvane::oidc {
namespace {

// Turns the parameters of an authorization request into an AuthorizationRequest, or into a refusal
// that says how to answer. ParseAuthorizationRequest settles the client and the redirect URI
// first; a failure there goes through ShowPage, whose refusal has an empty redirect URI and state.
// From then on Judge reads the same form and fills the same request in place, and its failures go
// through Redirect, which carries the accepted redirect URI and the client's state. The first
// failed check ends the work.
std::unexpected<AuthorizationRefusal> ShowPage(ErrorCode code, std::string_view description) {
  return std::unexpected(AuthorizationRefusal{MakeProtocolError(code, description), {}, {}});
}

// Space-separated values (scope, prompt, acr_values); runs of spaces count as one, so that a
// client's stray separator does not fail the request.
std::vector<std::string_view> Words(std::string_view text) {
  // The words are views into `text`, so they may not outlive it.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // Two spaces in a row give an empty stretch, skipped here: in "openid  email" the first word
    // is 0 to 6, the search from 7 stops at 7 and adds nothing, and the next word starts at 8.
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// RFC 6749 section 3.3: scope-token = 1*( %x21 / %x23-5B / %x5D-7E ).
bool IsScopeToken(std::string_view token) {
  // An empty token would pass, as all_of holds for no elements, but Words never yields one.
  return std::all_of(token.begin(), token.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E && b != '"' && b != '\\';
  });
}

bool Contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::optional<std::string> Copy(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Keeps references to the form and the request, so both must outlive it. The request's client,
// redirect_uri and state must be set before Check runs: Redirect copies the last two and the scope
// and PKCE checks dereference the client.
class Judge {
 public:
  Judge(const Form& params, AuthorizationRequest& request) : params_(params), request_(request) {}

  std::unexpected<AuthorizationRefusal> Redirect(ErrorCode code,
                                                 std::string_view description) const {
    return std::unexpected(AuthorizationRefusal{MakeProtocolError(code, description),
                                                request_.redirect_uri, request_.state});
  }

  std::expected<void, AuthorizationRefusal> Check() {
    // Must come first: Get reports a repeated parameter as absent, so a code_challenge given twice
    // would otherwise look like a request without PKCE.
    if (!params_.repeated().empty()) {
      return Redirect(ErrorCode::kInvalidRequest,
                      "parameter " + Quote(params_.repeated().front()) + " given more than once");
    }
    // These three are refused rather than ignored, and ahead of response_type, so that a client
    // sending a request object without the plain parameters learns the real reason.
    if (params_.Has("request")) {
      return Redirect(ErrorCode::kRequestNotSupported, "request objects are not supported");
    }
    if (params_.Has("request_uri")) {
      return Redirect(ErrorCode::kRequestUriNotSupported, "request_uri is not supported");
    }
    if (params_.Has("registration")) {
      return Redirect(ErrorCode::kRegistrationNotSupported, "registration is not supported");
    }
    const auto response_type = Get("response_type");
    if (!response_type) return Redirect(ErrorCode::kInvalidRequest, "response_type is missing");
    if (*response_type != "code") {
      return Redirect(ErrorCode::kUnsupportedResponseType,
                      "response_type " + Quote(*response_type) + " is not supported; use code");
    }
    if (const auto mode = Get("response_mode"); mode && *mode != "query") {
      return Redirect(ErrorCode::kInvalidRequest,
                      "response_mode " + Quote(*mode) + " is not supported; use query");
    }
    // A failing check may leave request_ partly filled; ParseAuthorizationRequest then returns
    // only the refusal.
    if (auto scopes = CheckScopes(); !scopes) return scopes;
    if (auto pkce = CheckPkce(); !pkce) return pkce;
    if (auto prompt = CheckPrompt(); !prompt) return prompt;
    if (auto max_age = CheckMaxAge(); !max_age) return max_age;
    // Copied as sent: nothing here judges the nonce or verifies the hints.
    request_.nonce = Copy(Get("nonce"));
    request_.login_hint = Copy(Get("login_hint"));
    request_.id_token_hint = Copy(Get("id_token_hint"));
    if (const auto acr = Get("acr_values")) {
      for (const std::string_view value : Words(*acr)) request_.acr_values.emplace_back(value);
    }
    return {};
  }

 private:
  // Repeats were refused before any of these is asked for.
  std::optional<std::string_view> Get(std::string_view name) const {
    // Single has three results: an error, nothing, or a value. The error is folded into nothing
    // here.
    return params_.Single(name).value_or(std::nullopt);
  }

  std::expected<void, AuthorizationRefusal> CheckScopes() {
    const auto scope = Get("scope");
    const std::vector<std::string_view> asked =
        scope ? Words(*scope) : std::vector<std::string_view>();
    // A malformed token fails the whole request, while a well-formed one that is unknown or not
    // granted is only dropped further down.
    for (const std::string_view token : asked) {
      if (!IsScopeToken(token)) {
        return Redirect(ErrorCode::kInvalidScope, "scope holds a character a scope may not have");
      }
    }
    // A missing scope parameter ends here too, with an empty list.
    if (std::find(asked.begin(), asked.end(), "openid") == asked.end()) {
      return Redirect(ErrorCode::kInvalidScope, "scope must contain openid");
    }
    const std::vector<std::string>& allowed = request_.client->scopes;
    for (const std::string_view token : asked) {
      const bool granted =
          token == "openid" || std::find(allowed.begin(), allowed.end(), token) != allowed.end();
      const bool known = Contains(kKnownScopes, token);
      const bool seen =
          std::find(request_.scopes.begin(), request_.scopes.end(), token) != request_.scopes.end();
      // Keeps the order of first mention and drops repeats. With email known and allowed, "openid
      // email foo email" adds email once, and foo is left out without an error.
      if (granted && known && !seen) request_.scopes.emplace_back(token);
    }
    return {};
  }

  std::expected<void, AuthorizationRefusal> CheckPkce() {
    const auto challenge = Get("code_challenge");
    const auto method = Get("code_challenge_method");
    // Judged before the challenge, so "plain" is named as unsupported even when no challenge came
    // with it.
    if (method && *method != "S256") {
      return Redirect(ErrorCode::kInvalidRequest,
                      "code_challenge_method " + Quote(*method) + " is not supported; use S256");
    }
    if (!challenge) {
      if (method) {
        return Redirect(ErrorCode::kInvalidRequest, "code_challenge_method without code_challenge");
      }
      // Other clients may go without PKCE, and code_challenge then stays unset.
      if (request_.client->is_public || request_.client->require_pkce) {
        return Redirect(ErrorCode::kInvalidRequest, "code_challenge is required for this client");
      }
      return {};
    }
    // RFC 7636 reads an absent method as plain, so it cannot be taken to mean S256.
    if (!method) {
      return Redirect(ErrorCode::kInvalidRequest,
                      "code_challenge_method is missing, and plain is not supported; use S256");
    }
    if (!IsPkceText(*challenge)) {
      return Redirect(ErrorCode::kInvalidRequest,
                      "code_challenge is not 43 to 128 unreserved characters");
    }
    request_.code_challenge = std::string(*challenge);
    return {};
  }

  std::expected<void, AuthorizationRefusal> CheckPrompt() {
    const auto prompt = Get("prompt");
    if (!prompt) return {};
    // Set by every accepted value except none, including select_account, which leaves no flag in
    // the request.
    bool other = false;
    for (const std::string_view value : Words(*prompt)) {
      if (value == "none") {
        request_.prompt.none = true;
      } else if (value == "login") {
        request_.prompt.login = other = true;
      } else if (value == "consent") {
        request_.prompt.consent = other = true;
      } else if (value == "select_account") {
        other = true;  // one account per person here: nothing to select
      } else {
        return Redirect(ErrorCode::kInvalidRequest, "prompt " + Quote(value) + " is not supported");
      }
    }
    // Tested after the loop so that order does not matter: "none login" and "login none" are both
    // refused, while a repeated "none" passes.
    if (request_.prompt.none && other) {
      return Redirect(ErrorCode::kInvalidRequest, "prompt none may not be combined with others");
    }
    return {};
  }

  std::expected<void, AuthorizationRefusal> CheckMaxAge() {
    const auto max_age = Get("max_age");
    if (!max_age) return {};
    std::int64_t seconds = 0;
    const char* first = max_age->data();
    const char* last = first + max_age->size();
    const auto [end, error] = std::from_chars(first, last, seconds);
    // from_chars accepts a minus sign, so the digit test is what refuses "-5" and "-0". The error
    // covers numbers beyond 64 bits, and `end` short of `last` covers trailing text such as "60s".
    if (*first < '0' || *first > '9' || error != std::errc() || end != last) {
      return Redirect(ErrorCode::kInvalidRequest,
                      "max_age is not a non-negative number of seconds");
    }
    request_.max_age = seconds;
    return {};
  }

  const Form& params_;
  AuthorizationRequest& request_;
};

}  // namespace

// The order matters: until the redirect URI is matched against the client's registration, no
// refusal may be sent to it, or a crafted link could make this service forward a browser anywhere.
std::expected<AuthorizationRequest, AuthorizationRefusal> ParseAuthorizationRequest(
    const Form& params, const ClientLookup& lookup) {
  const auto client_id = params.Single("client_id");
  if (!client_id) return ShowPage(ErrorCode::kInvalidRequest, client_id.error().text());
  if (!client_id->has_value()) return ShowPage(ErrorCode::kInvalidRequest, "client_id is missing");
  AuthorizationRequest request;
  request.client = lookup(**client_id);
  if (request.client == nullptr) {
    return ShowPage(ErrorCode::kInvalidClient, "unknown client_id " + Quote(**client_id));
  }
  const auto redirect_uri = params.Single("redirect_uri");
  if (!redirect_uri) return ShowPage(ErrorCode::kInvalidRequest, redirect_uri.error().text());
  if (!redirect_uri->has_value()) {
    return ShowPage(ErrorCode::kInvalidRequest, "redirect_uri is missing");
  }
  if (!RedirectUriMatches(*request.client, **redirect_uri)) {
    return ShowPage(ErrorCode::kInvalidRequest,
                    "redirect_uri is not registered for this client: " +
                        DescribeRedirectUriMismatch(request.client->redirect_uris, **redirect_uri));
  }
  request.redirect_uri = std::string(**redirect_uri);
  // Read before judging so that Judge's refusals can return it. A repeated state is left unset
  // here and refused by Check, so that answer carries none.
  if (const auto state = params.Single("state"); state && state->has_value()) {
    request.state = std::string(**state);
  }
  Judge judge(params, request);
  if (auto checked = judge.Check(); !checked) return std::unexpected(std::move(checked.error()));
  return request;
}

}  // namespace corvane::oidc
