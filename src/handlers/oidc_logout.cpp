// RP-initiated logout. A logout request is a link anyone can put in a page, so without an ID
// token of ours naming the app, nobody is signed out until the person confirms it on our own
// page (web/signed-out/), whose form posts back here from our origin.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "crypto/jws.h"
#include "handlers/oidc_token_parts.h"
#include "handlers/oidc_tokens.h"
#include "log/log.h"
#include "oidc/form.h"
#include "sessions/cookie_contents.h"

namespace corvane::handlers {
namespace {

// This page has two roles: plain, it is where the person confirms; with done=1 it is where a
// finished logout without a return address ends.
constexpr std::string_view kSignedOutPage = "/signed-out/";

// Always 303, because a logout may arrive as a POST and the next address must be fetched with GET.
http::Response Redirect(const std::string& location) {
  http::Response response;
  response.status = 303;
  response.headers.Set("Location", location);
  response.headers.Set("Cache-Control", "no-store");
  return response;
}

// Errors are answered here as plain text and not sent to the app, since a faulty request gives no
// checked address to return to.
http::Response BadRequest(std::string_view text) {
  http::Response response;
  response.status = 400;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  response.headers.Set("Cache-Control", "no-store");
  response.body = std::string(text) + "\n";
  return response;
}

// The client the hint was issued to, when it is an ID token of ours (expired or not) whose
// audience is a registered client.
const oidc::Client* HintClient(const oidc::Provider& provider, std::string_view hint) {
  auto payload = crypto::VerifyCompact(provider.keys().All(), hint);
  if (!payload) return nullptr;
  // Exceptions are turned off, so a payload that is not JSON becomes a discarded value, which is
  // no object and ends at the next line.
  const auto claims = nlohmann::json::parse(*payload, nullptr, false);
  if (!claims.is_object()) return nullptr;
  const auto aud = claims.find("aud");
  if (aud == claims.end()) return nullptr;
  if (aud->is_string()) return provider.Find(aud->get_ref<const std::string&>());
  // An audience may be a string or an array. "app1" and a list holding only "app1" name the same
  // client; a list of two names no single app, so the hint counts for nothing.
  if (aud->is_array() && aud->size() == 1 && (*aud)[0].is_string()) {
    return provider.Find((*aud)[0].get_ref<const std::string&>());
  }
  return nullptr;
}

// scheme://host[:port] of the issuer.
std::string_view OriginOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  return url.substr(0, url.find('/', scheme + 3));
}

}  // namespace

http::Response Tokens::Logout(const http::Request& request) const {
  const bool post = request.method == "POST";
  if (post && !HasFormBody(request)) {
    return BadRequest("The body must be application/x-www-form-urlencoded.");
  }
  auto params = oidc::Form::Parse(post ? std::string_view(request.body) : request.raw_query);
  if (!params) return BadRequest("The logout request is malformed.");
  const auto hint = params->Single("id_token_hint");
  const auto client_id = params->Single("client_id");
  const auto uri = params->Single("post_logout_redirect_uri");
  const auto state = params->Single("state");
  // Each value has two layers: the outer one fails when the parameter is given twice, the inner
  // one is empty when it is absent. This check is what allows the single and double dereferences
  // below.
  if (!hint || !client_id || !uri || !state) return BadRequest("A parameter is given twice.");

  const oidc::Client* client = nullptr;
  // The client is set inside the condition. A hint that does not verify is no error: client stays
  // null and the request goes on as one without a hint, which needs the person's confirmation.
  const bool hinted = *hint && (client = HintClient(provider_, **hint)) != nullptr;
  if (*client_id) {
    if (client != nullptr && client->id != **client_id) {
      return BadRequest("client_id is not the client the id_token_hint was issued to.");
    }
    // A client_id alone finds the client but leaves hinted false: anyone can write one into a
    // link, so it allows a return address and not a silent logout.
    if (client == nullptr) client = provider_.Find(**client_id);
    if (client == nullptr) return BadRequest("client_id is not a registered client.");
  }
  if (*uri) {
    if (client == nullptr) {
      return BadRequest("post_logout_redirect_uri needs an id_token_hint or a client_id.");
    }
    const auto& registered = client->post_logout_redirect_uris;
    // The address must equal a registered one character for character; a prefix or another
    // spelling is refused.
    if (std::find(registered.begin(), registered.end(), **uri) == registered.end()) {
      return BadRequest("post_logout_redirect_uri is not registered for this client.");
    }
  }

  // A confirmation is a form on our page: the browser marks its post as same-origin.
  const std::string_view fetch_site = request.headers.GetOr("Sec-Fetch-Site");
  // Browsers that do not send Sec-Fetch-Site are judged by Origin, compared with the issuer's. A
  // GET never qualifies, whatever its headers.
  const bool same_origin =
      post &&
      (fetch_site == "same-origin" ||
       (fetch_site.empty() && request.headers.GetOr("Origin") == OriginOf(config_.Oidc.Issuer)));
  if (!hinted && !same_origin) {
    // Only parameters that passed the checks above, and the state, go to the confirmation page.
    // The form there can then send them back, and the posted request is checked from the start
    // again.
    std::vector<oidc::FormField> kept;
    if (client != nullptr) kept.push_back({"client_id", client->id});
    if (*uri) kept.push_back({"post_logout_redirect_uri", std::string(**uri)});
    if (*state) kept.push_back({"state", std::string(**state)});
    std::string location(kSignedOutPage);
    if (!kept.empty()) location += "?" + oidc::EncodeForm(kept);
    return Redirect(location);
  }

  http::Response response;
  if (*uri) {
    std::string location(**uri);
    if (*state) {
      // A registered address may already have a query: one ending in "/bye?x=1" gets "&state=",
      // one ending in "/bye" gets "?state=".
      location += location.find('?') == std::string::npos ? '?' : '&';
      location += oidc::EncodeForm({{"state", std::string(**state)}});
    }
    response = Redirect(location);
  } else {
    response = Redirect(std::string(kSignedOutPage) + "?done=1");
  }
  auto fetched = sessions_.GetSession(request, sessions::kAuthSession);
  auto& session = fetched.session;
  // The response is built first because the changed session is saved into it as a cookie. The
  // sign-in is cleared from the session, and a negative Max-Age makes a browser drop a cookie at
  // once.
  sessions::AuthSession(session).SignOut();
  session.options.MaxAge = -1;
  if (auto saved = sessions_.SaveSession(response, session); !saved) {
    log::Plain().Print("Failed to save session during logout: " + saved.error().text());
  }
  return response;
}

}  // namespace corvane::handlers
