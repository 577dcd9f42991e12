// The notify section of the configuration turned into what the sender needs.
#pragma once

#include <optional>

#include "common/error.h"
#include "config/config.h"
#include "notify/notifier.h"
#include "notify/webhook_url.h"

namespace corvane::notify {

struct WebhookSettings {
  WebhookURL url;
  Notifier::Settings notifier;
};

// Nothing when notify.webhook_url is empty (notifications off); else the URL, or its refusal.
Result<std::optional<WebhookSettings>> SettingsFromConfig(const config::NotifyConfig& config);

}  // namespace corvane::notify
