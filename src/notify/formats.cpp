// Rendering of one event per format. The sentence is the same for the two human-facing
// formats; user data in it has its control characters turned into spaces, so a display name
// cannot forge a second line.
#include "notify/formats.h"

#include "json/value.h"
#include "json/writer.h"
#include "notify/one_line.h"

namespace corvane::notify {
namespace {

std::string Sentence(const Event& event) {
  const std::string who = OneLine(event.display_name) + " (" + OneLine(event.email) + ")";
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

// The chat format reads &, < and > as markup (<!channel> pings everybody); escaped, a display
// name stays text.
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

std::optional<Format> FormatFromName(std::string_view name) {
  if (name == "json") return Format::kJSON;
  if (name == "ntfy") return Format::kNtfy;
  if (name == "slack") return Format::kSlack;
  return std::nullopt;
}

std::string_view FormatName(Format format) {
  switch (format) {
    case Format::kJSON: return "json";
    case Format::kNtfy: return "ntfy";
    case Format::kSlack: return "slack";
  }
  return "";
}

Message Render(const Event& event, Format format) {
  Message message;
  switch (format) {
    case Format::kJSON:
      message.content_type = "application/json";
      message.body = Encode(json::Record{{{"event", json::Value(EventName(event.kind))},
                                          {"user_id", json::Value(event.user_id)},
                                          {"email", json::Value(event.email)},
                                          {"display_name", json::Value(event.display_name)},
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
