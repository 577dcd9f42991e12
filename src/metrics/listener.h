// The metrics listener: GET /metrics on an address of its own, never the public port, served by
// one thread with an event loop of its own and a small connection limit, so neither a slow
// scraper nor a flood of connections there takes time from the public port's threads.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::metrics {

class Listener {
 public:
  using Scrape = std::function<std::string()>;

  // Binds `address` ("127.0.0.1:9464", "[::1]:9464", "localhost:9464"; port 0 takes any free
  // one) and starts serving `scrape`'s text. A malformed address or a failed bind is the error.
  static std::expected<std::unique_ptr<Listener>, Error> Start(std::string_view address,
                                                               Scrape scrape);

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The address as bound, with the port the kernel chose for port 0: "127.0.0.1:9464".
  std::string Address() const;

  // Whether it listens on every address of the host (0.0.0.0, ::), where anyone who reaches the
  // host reaches the metrics.
  bool OnEveryAddress() const;

 private:
  struct State;
  explicit Listener(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace corvane::metrics
