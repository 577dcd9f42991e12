// One frame for the three pages, in the front end's look (web/style.css) and without scripts.
#include "handlers/oidc_pages.h"

#include <algorithm>

namespace corvane::handlers {
namespace {

// default-src 'none' with the stylesheet and icon of the site; frame-ancestors is honoured
// only as a header, never in a meta element.
constexpr std::string_view kPolicy =
    "default-src 'none'; style-src 'self'; img-src 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";

// The title is escaped here but the body is inserted as it stands, so callers pass the title raw
// and must escape each outside value they put into the body.
http::Response Page(int status, std::string_view title, const std::string& body) {
  http::Response response;
  response.status = status;
  response.headers.Set("Content-Type", "text/html; charset=utf-8");
  response.headers.Set("Cache-Control", "no-store");
  // Says the same as frame-ancestors in the policy, for browsers that know only this header.
  // Inside another site's frame, a person could be led to press Allow without seeing what it
  // belongs to.
  response.headers.Set("X-Frame-Options", "DENY");
  response.headers.Set("Content-Security-Policy", kPolicy);
  response.headers.Set("X-Content-Type-Options", "nosniff");
  // The address of these pages can hold the request's parameters, such as the state, and must not
  // reach another site as the referrer when a link is followed.
  response.headers.Set("Referrer-Policy", "no-referrer");
  response.body =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "  <meta name=\"color-scheme\" content=\"light dark\">\n  <title>";
  response.body += EscapeHtml(title);
  response.body +=
      " · Corvane</title>\n  <link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">\n"
      "  <link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n"
      "  <header class=\"site-header\">\n    <a class=\"brand\" href=\"/\"><img "
      "src=\"/favicon.svg\" alt=\"\" width=\"28\" height=\"28\"> Corvane</a>\n  </header>\n"
      "  <main id=\"main\">\n    <section class=\"card\">\n";
  response.body += body;
  response.body += "    </section>\n  </main>\n</body>\n</html>\n";
  return response;
}

// In words, not scope names: what the app will know or be able to do.
std::string_view ScopeWords(std::string_view scope) {
  if (scope == "openid") return "who you are here (an identifier for your account)";
  if (scope == "email") return "your e-mail address";
  if (scope == "profile") return "your name";
  if (scope == "groups") return "the groups you belong to";
  if (scope == "offline_access") return "to stay signed in when you are not using it";
  // An unknown scope gives an empty text, and RenderConsent then writes no list item for it. A
  // newly supported scope therefore needs its words added above.
  return {};
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Each character of the input is looked at once, so the ampersand of an inserted entity is not
    // escaped again. Both kinds of quote are covered because results also go into attribute
    // values. Other bytes, including those of UTF-8 sequences, pass unchanged.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

http::Response RenderRefusedRequest(const RefusedRequestPage& page) {
  std::string body = "      <h1>This sign-in request cannot be used</h1>\n      <p class=\"lede\">";
  // The name is empty when the form could not be read or the client is unknown; general words then
  // take its place.
  body +=
      page.app.empty() ? std::string("The app") : "<strong>" + EscapeHtml(page.app) + "</strong>";
  body +=
      " sent you here with a request this service does not accept, so you are not sent back "
      "to it. Tell the app's administrator what is shown below.</p>\n      <p id=\"reason\">";
  body += EscapeHtml(page.description);
  body += "</p>\n";
  // The list appears when either side is known, so a known app whose request had no redirect URI
  // still shows what is registered, with "(none)" as received. With both empty it would tell the
  // reader nothing.
  if (!page.received.empty() || !page.registered.empty()) {
    body += "      <dl class=\"redirect-uris\">\n        <dt>Received redirect URI</dt>\n";
    body += "        <dd><code id=\"received\">" +
            EscapeHtml(page.received.empty() ? "(none)" : page.received) + "</code></dd>\n";
    body += "        <dt>Registered redirect URIs</dt>\n";
    if (page.registered.empty()) body += "        <dd>(none)</dd>\n";
    for (const auto& uri : page.registered) {
      body += "        <dd><code class=\"registered\">" + EscapeHtml(uri) + "</code></dd>\n";
    }
    body += "      </dl>\n";
  }
  body += "      <p><a class=\"button\" href=\"/\">Your account</a></p>\n";
  // The status is 400 and the page's only button leads to the account page here, because the app's
  // address was not accepted.
  return Page(400, "Request not accepted", body);
}

http::Response RenderConsent(const ConsentPage& page) {
  // Escaped once for the two places in the body. The title at the end takes page.app itself, since
  // Page escapes it and a second escaping would show the entities to the reader.
  const std::string app = EscapeHtml(page.app);
  std::string body = "      <h1>Sign in to " + app + "?</h1>\n      <p class=\"lede\">";
  body += "<strong>" + app + "</strong> asks to sign you in as <strong>" + EscapeHtml(page.email) +
          "</strong>. It will receive:</p>\n      <ul id=\"scopes\">\n";
  for (const auto& scope : page.scopes) {
    const auto words = ScopeWords(scope);
    if (!words.empty()) body += "        <li>" + EscapeHtml(words) + "</li>\n";
  }
  body += "      </ul>\n      <form method=\"post\" action=\"" + EscapeHtml(page.action) + "\">\n";
  // The hidden fields carry the whole request and the sealed consent token back to the server.
  // Nothing is kept there between page and answer, so a field left out here is lost to Decide.
  for (const auto& [name, value] : page.fields) {
    body += "        <input type=\"hidden\" name=\"" + EscapeHtml(name) + "\" value=\"" +
            EscapeHtml(value) + "\">\n";
  }
  // A browser sends only the button that was pressed, so the form arrives with a single decision.
  // Its name and values are the ones Decide compares.
  body +=
      "        <p><button class=\"button primary\" type=\"submit\" name=\"decision\" "
      "value=\"allow\">Allow</button>\n        <button class=\"button\" type=\"submit\" "
      "name=\"decision\" value=\"deny\">Deny</button></p>\n      </form>\n"
      "      <p class=\"hint\">";
  // Run sets remembered only for apps that ask once; those asking each time get the other
  // sentence, although the answer is saved for them as well.
  body += page.remembered ? "Your answer is remembered for this app until it asks for more."
                          : "You are asked each time this app signs you in.";
  body += "</p>\n";
  return Page(200, "Sign in to " + page.app, body);
}

http::Response RenderForbidden(std::string_view app, std::string_view email,
                               std::string_view back) {
  const std::string name = EscapeHtml(app);
  std::string body = "      <h1>No access</h1>\n      <p class=\"lede\">You are signed in as ";
  // The back address is an error URL whose query can contain "&" and text from the app, so it is
  // escaped like any other value before it goes into the href.
  body += "<strong>" + EscapeHtml(email) + "</strong> but have no access to <strong>" + name +
          "</strong>.</p>\n      <p class=\"hint\">Ask the administrator to give you access, then "
          "try again; you stay signed in.</p>\n      <p><a id=\"back\" class=\"button primary\" "
          "href=\"" +
          EscapeHtml(back) + "\">Back to " + name +
          "</a>\n        <a class=\"button\" href=\"/\">Your account</a></p>\n";
  // The sign-in itself is left untouched, so once access is given a new try needs no new passkey
  // ceremony unless the app asks for one.
  return Page(403, "No access", body);
}

}  // namespace corvane::handlers
