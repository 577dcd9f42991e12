// The webhook formats' names, exact and lower case.
#include "config/webhook_format.h"

namespace corvane::config {

// Maps webhook formats to their names and back; both functions must list the same pairs for a name
// to survive the round trip.
std::optional<WebhookFormat> WebhookFormatFromName(std::string_view name) {
  if (name == "json") return WebhookFormat::kJSON;
  if (name == "ntfy") return WebhookFormat::kNtfy;
  if (name == "slack") return WebhookFormat::kSlack;
  return std::nullopt;
}

std::string_view WebhookFormatName(WebhookFormat format) {
  switch (format) {
    case WebhookFormat::kJSON: return "json";
    case WebhookFormat::kNtfy: return "ntfy";
    case WebhookFormat::kSlack: return "slack";
  }
  // Reached only by a value that is no enumerator.
  return "";
}

}  // namespace corvane::config
