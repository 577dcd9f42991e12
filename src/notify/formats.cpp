// Rendering of one event per format. The sentence is the same for the two human-facing
// formats. Whatever a person typed (display name, address) is defanged in every format, the
// JSON one included, whose fields a receiver may well paste into a chat; the service's own
// words around it stay as they are.
#include "notify/formats.h"

#include "json/value.h"
#include "json/writer.h"
#include "notify/defang.h"

namespace corvane::notify {
namespace {

std::string Sentence(const Event& event) {
  const std::string who = Defang(event.display_name) + " (" + Defang(event.email) + ")";
  const std::string id = " User " + std::to_string(event.user_id) + ".";
  switch (event.kind) {
    case EventKind::kSignupPending: return who + " signed up and waits for approval." + id;
    case EventKind::kApproved: return "The account of " + who + " was approved." + id;
    case EventKind::kDeleted: return "The account of " + who + " was deleted." + id;
  }
  return who + id;
}

// Titles and tags are fixed ASCII: no user data ever reaches a header.
std::string_view Title(EventKind kind) {
  switch (kind) {
    case EventKind::kSignupPending: return "New sign-up waiting for approval";
    case EventKind::kApproved: return "Account approved";
    case EventKind::kDeleted: return "Account deleted";
  }
  return "";
}

// Tags that name an emoji are shown as that emoji in front of the title.
std::string_view Tags(EventKind kind) {
  switch (kind) {
    case EventKind::kSignupPending: return "hourglass_flowing_sand";
    case EventKind::kApproved: return "white_check_mark";
    case EventKind::kDeleted: return "wastebasket";
  }
  return "";
}

// The chat format reads &, < and > as markup (<!channel> pings everybody, <url|text> hides a
// link behind any text); escaped as the format asks, a display name stays text.
std::string EscapeChatMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Marshal fails only for values without a JSON form, which these are not.
std::string Encode(const json::Value& value) {
  return json::Marshal(value).value_or(std::string());
}

}  // namespace

Message Render(const Event& event, Format format) {
  Message message;
  switch (format) {
    case Format::kJSON:
      message.content_type = "application/json";
      message.body = Encode(json::Record{{{"event", json::Value(EventName(event.kind))},
                                          {"user_id", json::Value(event.user_id)},
                                          {"email", json::Value(Defang(event.email))},
                                          {"display_name", json::Value(Defang(event.display_name))},
                                          {"time", json::Value(json::Time{event.time})}}});
      break;
    case Format::kNtfy:
      message.content_type = "text/plain; charset=utf-8";
      message.body = Sentence(event);
      message.headers = {{"Title", std::string(Title(event.kind))},
                         {"Tags", std::string(Tags(event.kind))}};
      break;
    case Format::kSlack:
      message.content_type = "application/json";
      message.body =
          Encode(json::Record{{{"text", json::Value(EscapeChatMarkup(Sentence(event)))}}});
      break;
  }
  return message;
}

}  // namespace corvane::notify
