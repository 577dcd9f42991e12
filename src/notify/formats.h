// The three bodies a receiver can ask for: our own JSON, a push-notification topic's plain
// text with its title and tags headers, and a chat incoming-webhook's {"text": ...}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/webhook_format.h"
#include "notify/event.h"

namespace corvane::notify {

// The names are the configuration's: notify.webhook_format is read when the settings load.
using Format = config::WebhookFormat;

inline std::optional<Format> FormatFromName(std::string_view name) {
  return config::WebhookFormatFromName(name);
}
inline std::string_view FormatName(Format format) { return config::WebhookFormatName(format); }

// One request's worth: the body, its Content-Type and any further header fields. Header
// values are printable ASCII whatever the user data holds.
struct Message {
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  bool operator==(const Message&) const = default;
};

Message Render(const Event& event, Format format);

}  // namespace corvane::notify
