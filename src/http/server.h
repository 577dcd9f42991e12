// The HTTP/1.1 server: one coroutine per connection, deadlines per request, handlers that
// may block run on a separate pool so the I/O threads never wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "common/error.h"
#include "http/handler.h"

namespace corvane::metrics {
class Registry;
}

namespace corvane::http {

struct ServerSettings {
  std::string address;        // an IPv4 or IPv6 literal without brackets; "" is every interface
  std::string port = "8080";  // a number or a service name; "" is refused
  std::chrono::milliseconds read_timeout{15'000};   // whole request, headers and body
  std::chrono::milliseconds write_timeout{15'000};  // from the end of the request's headers
  std::chrono::milliseconds idle_timeout{60'000};   // kept-alive connection between requests
  std::size_t header_limit = 1 << 20;
  std::size_t body_limit = 1 << 20;  // larger bodies get 413 before they are read
  unsigned io_threads = 0;           // 0: one per CPU this process may run on
  unsigned blocking_threads = 0;  // 0: four per allowed CPU, at least 16, for SQLite's busy waits
  // Called once the socket listens, before the first connection is accepted.
  std::function<void()> on_listening;
  metrics::Registry* metrics = nullptr;  // counts open connections; null: not counted
};

// How the failure texts name the listener: ":8080" for every interface, "127.0.0.1:8080",
// "[::1]:8080".
std::string ListenerName(const ServerSettings& settings);

// Listens on settings.address (every interface by default) and serves until the listener
// fails; returns that failure ("listen tcp :8080: bind: address already in use").
Error ListenAndServe(const ServerSettings& settings, Handler handler);

}  // namespace corvane::http
