// The notify section of the configuration, checked and turned into what the sender needs.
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

// Nothing when notify.webhook_url is empty (notifications off). The format and the queue
// size are checked either way, so a mistake shows before the URL is ever set.
Result<std::optional<WebhookSettings>> SettingsFromConfig(const config::NotifyConfig& config);

}  // namespace corvane::notify
