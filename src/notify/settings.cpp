// Checks of notify.webhook_url, notify.webhook_format and notify.queue_size.
#include "notify/settings.h"

#include <charconv>
#include <string>

namespace corvane::notify {
namespace {

// Each waiting event is a few hundred bytes; past this the bound protects nothing.
constexpr std::size_t kMaxQueueBound = 100000;

}  // namespace

// An error means a setting is invalid, an empty optional means no webhook is configured, and a
// value holds both the URL and the notifier settings.
Result<std::optional<WebhookSettings>> SettingsFromConfig(const config::NotifyConfig& config) {
  Notifier::Settings notifier;
  // An empty setting takes the member default of a fresh NotifyConfig, which then goes through the
  // same check as a configured name.
  const std::string& name =
      config.WebhookFormat.empty() ? config::NotifyConfig().WebhookFormat : config.WebhookFormat;
  const std::optional<Format> format = FormatFromName(name);
  if (!format) {
    return Fail("invalid notify.webhook_format \"" + name + "\": want json, ntfy or slack",
                ErrorKind::kMismatch);
  }
  notifier.format = *format;

  const std::string& size =
      config.QueueSize.empty() ? config::NotifyConfig().QueueSize : config.QueueSize;
  std::size_t bound = 0;
  const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), bound);
  // from_chars stops at the first non-digit without an error, so "64x" is caught only by comparing
  // end. An empty text, a sign or an overflow sets ec.
  if (ec != std::errc() || end != size.data() + size.size() || bound < 1 ||
      bound > kMaxQueueBound) {
    return Fail("invalid notify.queue_size \"" + size + "\": want a whole number from 1 to " +
                    std::to_string(kMaxQueueBound),
                ErrorKind::kMismatch);
  }
  notifier.queue_bound = bound;

  if (config.WebhookURL.empty()) return std::nullopt;
  auto url = WebhookURL::Parse(config.WebhookURL);
  // Parse has already put the setting's name in front of its error, so it passes through
  // unchanged.
  if (!url) return std::unexpected(std::move(url.error()));
  return WebhookSettings{std::move(*url), notifier};
}

}  // namespace corvane::notify
