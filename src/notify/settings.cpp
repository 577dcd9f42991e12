// The notify section, its format and queue size parsed by Load, turned into what the sender
// needs; the URL is read here into the value the client sends to.
#include "notify/settings.h"

namespace corvane::notify {
Result<std::optional<WebhookSettings>> SettingsFromConfig(const config::NotifyConfig& config) {
  Notifier::Settings notifier;
  notifier.format = config.Format;
  notifier.queue_bound = config.QueueSize;

  if (config.WebhookURL.empty()) return std::nullopt;
  auto url = WebhookURL::Parse(config.WebhookURL);
  if (!url) return std::unexpected(std::move(url.error()));
  return WebhookSettings{std::move(*url), notifier};
}

}  // namespace corvane::notify
