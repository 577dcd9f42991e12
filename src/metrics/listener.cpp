// One thread, one io_context, one coroutine per connection and one request per connection:
// a scraper every few seconds needs no keep-alive, and closing after each answer keeps the
// connection limit meaningful. A connection still waiting for its request is the cheapest to
// lose: it gives way to a newer one when every place is taken, and it has 1 s to send one.
#include "metrics/listener.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>

#include "common/errno_text.h"
#include "metrics/text_format.h"

namespace corvane::metrics {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Serves a callback's text over plain HTTP from one background thread. Start parses and binds the
// address, then lets a thread run the io_context held in State. On that thread AcceptLoop spawns a
// Serve for each connection it admits, and Serve reads a request head, has Respond build the
// answer, writes it and closes. The coroutines use State through raw pointers, so the destructor
// has to stop the context and join the thread before State is freed. Awaits made with kTuple hand
// back the error code as a value instead of throwing.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A scraper holds a connection for well under a second; these bound what one that stalls, or
// many at once, can hold: descriptors, memory and the one thread's time. A scraper writes its
// request as soon as it connects, so a second is plenty for it and short for an idle client.
constexpr std::size_t kMaxConnections = 8;
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr auto kRequestDeadline = std::chrono::seconds(1);
constexpr auto kAnswerDeadline = std::chrono::seconds(5);

struct HostPort {
  std::string host;
  unsigned short port = 0;
};

// Splits at the last colon: "[::1]:9464" gives host "::1" and port 9464, while "::1:9464" is
// refused because its host part still holds a colon. An empty host, as in ":9464", is refused too.
std::optional<HostPort> SplitAddress(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (host.front() == '[') {
    // Three characters is the least a bracketed host can have, so "[]" does not become an empty
    // host.
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  // Parsed wider than a port, so that 65536 is seen and refused rather than cut down to 0.
  // Comparing the end pointer refuses trailing text, as in "80x".
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return std::nullopt;
  }
  return HostPort{std::string(host), static_cast<unsigned short>(value)};
}

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.to_string();
  return (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(endpoint.port());
}

std::string Answer(std::string_view status, std::string_view content_type, std::string_view body,
                   bool head) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  // A HEAD answer leaves out the body but keeps the Content-Length that a GET would have had.
  if (!head) out += body;
  return out;
}

}  // namespace

struct Listener::State {
  asio::io_context context{1};
  tcp::acceptor acceptor{context};
  Scrape scrape;
  // Touched by the listener's thread only: the connections alive, and those of them still
  // waiting for a whole request head, by the order they came in.
  std::size_t open = 0;
  std::map<std::uint64_t, tcp::socket*> waiting;
  std::uint64_t accepted = 0;
  std::thread thread;

  // The answer to one request head; only GET and HEAD of /metrics have one besides 404.
  std::string Respond(std::string_view head) const {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first = line.find(' ');
    // Without a first space the search starts at npos and finds nothing; npos + 1 would wrap to 0
    // and search the line from its start.
    const auto second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
      return Answer("400 Bad Request", "text/plain; charset=utf-8", "400 Bad Request", false);
    }
    const std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, second - first - 1);
    // A query is ignored: "/metrics?x=1" is compared as "/metrics". Without a question mark, find
    // gives npos and the target stays whole.
    target = target.substr(0, target.find('?'));
    const bool head_only = method == "HEAD";
    if (target == "/metrics" && (method == "GET" || head_only)) {
      // The callback runs on the listener's only thread, so other connections wait until it
      // returns.
      return Answer("200 OK", kTextContentType, scrape(), head_only);
    }
    return Answer("404 Not Found", "text/plain; charset=utf-8", "404 page not found\n", head_only);
  }

  asio::awaitable<void> Serve(tcp::socket socket, std::uint64_t number) {
    // Closing the socket ends whichever read or write is pending; setting a new expiry cancels
    // the wait before, whose handler then closes nothing.
    asio::steady_timer deadline(context);
    const auto arm = [&](std::chrono::steady_clock::duration after) {
      deadline.expires_after(after);
      deadline.async_wait([&socket](const boost::system::error_code& ec) {
        if (!ec) socket.close();
      });
    };
    arm(kRequestDeadline);
    waiting.emplace(number, &socket);
    std::string head;
    auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head, kHeaderLimit),
                                                   "\r\n\r\n", kTuple);
    waiting.erase(number);  // none left when the accept loop made room with this one
    arm(kAnswerDeadline);
    std::string answer;
    if (!ec) {
      answer = Respond(std::string_view(head).substr(0, n));
    } else if (ec == asio::error::not_found) {
      answer = Answer("431 Request Header Fields Too Large", "text/plain; charset=utf-8",
                      "431 Request Header Fields Too Large", false);
    }
    if (!answer.empty()) co_await asio::async_write(socket, asio::buffer(answer), kTuple);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    deadline.cancel();
  }

  asio::awaitable<void> AcceptLoop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors, most likely: wait a little rather than spin.
        asio::steady_timer pause(context, std::chrono::milliseconds(100));
        co_await pause.async_wait(kTuple);
        continue;
      }
      if (open >= kMaxConnections) {
        // The oldest connection that has not sent its request makes room; with none, every
        // place is answering, and the new socket closes as it goes out of scope.
        if (waiting.empty()) continue;
        boost::system::error_code ignored;
        waiting.begin()->second->close(ignored);
        waiting.erase(waiting.begin());
      }
      ++open;
      asio::co_spawn(context, Serve(std::move(socket), ++accepted),
                     [this](const std::exception_ptr&) { --open; });
    }
  }
};

Listener::Listener(std::unique_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() {
  // Makes run() return even with connections pending; they are dropped, not finished.
  state_->context.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

// Lookup, bind and listen happen on the caller's thread before the new one starts, so their
// failures come back as a value and State can be freed with nothing running on it.
std::expected<std::unique_ptr<Listener>, Error> Listener::Start(std::string_view address,
                                                                Scrape scrape) {
  const auto parts = SplitAddress(address);
  if (!parts) {
    return std::unexpected(MakeError("invalid metrics address \"" + std::string(address) +
                                     "\": want host:port, such as 127.0.0.1:9464"));
  }
  auto state = std::make_unique<State>();
  state->scrape = std::move(scrape);
  const auto fail = [&](std::string_view op, const boost::system::error_code& ec) {
    return std::unexpected(MakeError("listen tcp " + std::string(address) + ": " + std::string(op) +
                                     ": " + LowercaseFirst(ec.message())));
  };

  boost::system::error_code ec;
  tcp::resolver resolver(state->context);
  const auto resolved =
      resolver.resolve(parts->host, std::to_string(parts->port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || resolved.empty()) return fail("lookup " + parts->host, ec);
  // Only the first result is bound: a name that resolves to both an IPv4 and an IPv6 address is
  // served on one of them.
  const tcp::endpoint endpoint = resolved.begin()->endpoint();

  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  // Lets a restart bind while connections of the previous process linger in TIME_WAIT. A failure
  // here is not fatal, as bind overwrites ec.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);

  State* raw = state.get();
  // Must precede the thread: run() returns at once when the context has no work.
  asio::co_spawn(raw->context, raw->AcceptLoop(), asio::detached);
  raw->thread = std::thread([raw] { raw->context.run(); });
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

bool Listener::OnEveryAddress() const {
  boost::system::error_code ec;
  const auto address = state_->acceptor.local_endpoint(ec).address();
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return address.to_v6().to_v4().is_unspecified();
  }
  return address.is_unspecified();
}

std::string Listener::Address() const {
  boost::system::error_code ec;
  const auto endpoint = state_->acceptor.local_endpoint(ec);
  return ec ? std::string() : FormatEndpoint(endpoint);
}

}  // namespace corvane::metrics
