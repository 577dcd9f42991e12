// Building the redirect answer's URL.
#include "oidc/authorization_response.h"

#include <utility>
#include <vector>

#include "oidc/form.h"

namespace corvane::oidc {
namespace {

// A registered redirect URI never has a fragment (RFC 6749 section 3.1.2); should one slip
// through, the parameters still go into the query, before it.
std::string Join(std::string_view redirect_uri, const std::vector<FormField>& fields) {
  // With no '#', find gives npos, so base is the whole URI and nothing is put back at the end.
  const std::size_t hash = redirect_uri.find('#');
  const std::string_view base = redirect_uri.substr(0, hash);
  std::string url(base);
  if (base.find('?') == std::string_view::npos) {
    url.push_back('?');
  } else if (!base.ends_with('?') && !base.ends_with('&')) {
    url.push_back('&');
  }
  url += EncodeForm(fields);
  if (hash != std::string_view::npos) url += redirect_uri.substr(hash);
  return url;
}

}  // namespace

std::string AuthorizationCodeUrl(std::string_view redirect_uri, std::string_view code,
                                 const std::optional<std::string>& state, std::string_view issuer) {
  std::vector<FormField> fields{{"code", std::string(code)}};
  // The test is for presence, not content: a state that was given as an empty string is still sent
  // back.
  if (state) fields.push_back({"state", *state});
  fields.push_back({"iss", std::string(issuer)});
  return Join(redirect_uri, fields);
}

std::string AuthorizationErrorUrl(std::string_view redirect_uri, const ProtocolError& error,
                                  const std::optional<std::string>& state,
                                  std::string_view issuer) {
  // Unlike the code answer, this one may have an optional description; an empty one is left out
  // rather than sent as a bare error_description.
  std::vector<FormField> fields{{"error", std::string(ErrorCodeName(error.code))}};
  if (!error.description.empty()) fields.push_back({"error_description", error.description});
  if (state) fields.push_back({"state", *state});
  fields.push_back({"iss", std::string(issuer)});
  return Join(redirect_uri, fields);
}

}  // namespace corvane::oidc
