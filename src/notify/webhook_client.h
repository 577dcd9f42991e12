// WebhookClient: one POST to the configured receiver per call, bounded in time. Talks to
// nobody but the URL's own host and follows no redirect.
#pragma once

#include <chrono>
#include <memory>

#include "common/error.h"
#include "notify/formats.h"
#include "notify/retry_policy.h"
#include "notify/webhook_url.h"

namespace corvane::notify {

class WebhookClient {
 public:
  // For https, the peer is verified against the system's CA store and the URL's host (or IP
  // address), with the host name sent as SNI. Fails when the CA store cannot be loaded.
  static Result<WebhookClient> New(WebhookURL url, std::chrono::milliseconds timeout);

  WebhookClient(WebhookClient&&) noexcept;
  WebhookClient& operator=(WebhookClient&&) noexcept;
  ~WebhookClient();

  // Resolving, connecting, the TLS handshake, sending and reading the status line all
  // within `timeout`; the response body is never read.
  Outcome Send(const Message& message) const;

 private:
  struct State;
  explicit WebhookClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane::notify
