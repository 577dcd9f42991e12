// The bodies a notify webhook can ask for, by the names notify.webhook_format gives them.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::config {

enum class WebhookFormat { kJSON, kNtfy, kSlack };

// "json", "ntfy" or "slack"; any other name is none.
std::optional<WebhookFormat> WebhookFormatFromName(std::string_view name);
std::string_view WebhookFormatName(WebhookFormat format);

}  // namespace corvane::config
