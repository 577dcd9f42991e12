// The pages the authorization endpoint shows the person itself: a request that cannot be sent
// back, the consent question and the refusal by the app's allow list. Rendered here rather than
// served from web/ so that every value is escaped where it is written and the answers carry
// headers that forbid framing (a consent page in a frame could be clicked blind).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace corvane::handlers {

// Text for an HTML element or a double-quoted attribute.
std::string EscapeHtml(std::string_view text);

// 400: why the request came back to nobody, and, for a redirect URI the app did not register,
// the registered ones beside the received one.
struct RefusedRequestPage {
  std::string app;  // the client's name, or empty when unknown
  std::string description;
  std::vector<std::string> registered;
  std::string received;  // empty when none was sent
};
http::Response RenderRefusedRequest(const RefusedRequestPage& page);

// 200: what the app asks for, and the two buttons that post `fields` (the request again) with
// the decision to `action`.
struct ConsentPage {
  std::string app;
  std::string email;
  std::vector<std::string> scopes;
  bool remembered = false;  // the answer is kept until the app asks for more
  std::string action;
  std::vector<std::pair<std::string, std::string>> fields;
};
http::Response RenderConsent(const ConsentPage& page);

// 403: the person is signed in but not among those the app lets in; `back` tells the app.
http::Response RenderForbidden(std::string_view app, std::string_view email, std::string_view back);

}  // namespace corvane::handlers
