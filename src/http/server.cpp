// Sockets and parsing. Each connection is one coroutine on one single-threaded io_context
// (one per CPU the process may run on), so a connection's stream, buffer and timer never need
// a strand.
#include "http/server.h"

#include <netdb.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/beast_message.h"
#include "http/http_date.h"
#include "http/request_guard.h"
#include "http/response_writer.h"
#include "http/url.h"
#include "log/log.h"

namespace corvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string ErrorText(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::optional<unsigned short> ResolvePort(const std::string& port) {
  if (port.empty()) return std::nullopt;
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec == std::errc() && ptr == port.data() + port.size()) {
    if (value > 65535) return std::nullopt;
    return static_cast<unsigned short>(value);
  }
  servent entry{};
  servent* result = nullptr;
  char buf[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, buf, sizeof buf, &result) == 0 && result) {
    return ntohs(static_cast<unsigned short>(result->s_port));
  }
  return std::nullopt;
}

std::string FormatPeer(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string out;
  if (address.is_v6()) out.push_back('[');
  out.append(address.to_string());
  if (address.is_v6()) out.push_back(']');
  out.push_back(':');
  out.append(std::to_string(endpoint.port()));
  return out;
}

// The CPUs this process may run on (taskset, cpusets, a container's limit), which can be far
// fewer than the machine has: a thread per machine core on a few allowed CPUs only adds
// context switches.
unsigned AllowedCpus() {
  for (int capacity = CPU_SETSIZE; capacity <= (1 << 16); capacity *= 2) {
    cpu_set_t* set = CPU_ALLOC(capacity);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(capacity);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    const int err = errno;
    CPU_FREE(set);
    if (rc == 0 && count > 0) return static_cast<unsigned>(count);
    if (rc != 0 && err != EINVAL) break;  // EINVAL: the kernel's mask is larger than ours
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The Date header changes once a second; format it once a second per thread.
std::string_view CurrentDate() {
  thread_local std::time_t cached = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != cached) {
    cached = now;
    text = FormatHTTPDate(std::chrono::system_clock::from_time_t(now));
  }
  return text;
}

Response PlainError(int status, std::string_view text) {
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  response.body = std::string(text);
  return response;
}

class Server {
 public:
  Server(const ServerSettings& settings, Handler handler, unsigned cpus)
      : settings_(settings),
        handler_(std::move(handler)),
        blocking_(settings.blocking_threads != 0 ? settings.blocking_threads : std::max(16u, 4 * cpus)) {
    const unsigned n = std::max(1u, settings.io_threads != 0 ? settings.io_threads : cpus);
    for (unsigned i = 0; i < n; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
  }

  Error Run() {
    const auto port = ResolvePort(settings_.port);
    if (!port) return MakeError("listen tcp :" + settings_.port + ": unknown port");

    tcp::acceptor acceptor(*contexts_[0]);
    if (auto err = Open(acceptor, *port)) return *err;

    asio::co_spawn(*contexts_[0], AcceptLoop(acceptor), asio::detached);

    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts_.size(); ++i) {
      threads.emplace_back([ctx = contexts_[i].get()] {
        auto guard = asio::make_work_guard(*ctx);
        RunInPasses(*ctx);
      });
    }
    RunInPasses(*contexts_[0]);  // returns once the accept loop has failed and stopped everything

    for (auto& ctx : contexts_) ctx->stop();
    for (auto& t : threads) t.join();
    blocking_.stop();
    blocking_.join();
    return fatal_.value_or(MakeError("server stopped"));
  }

 private:
  std::optional<Error> Open(tcp::acceptor& acceptor, unsigned short port) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {  // no IPv6 on this host
      endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
      acceptor.open(endpoint.protocol(), ec);
      if (ec) return Listen("socket", ec);
    } else {
      acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return Listen("bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Listen("listen", ec);
    return std::nullopt;
  }

  Error Listen(std::string_view op, const boost::system::error_code& ec) const {
    return MakeError("listen tcp :" + settings_.port + ": " + std::string(op) + ": " + ErrorText(ec));
  }

  static bool Temporary(const boost::system::error_code& ec) {
    using namespace boost::asio::error;
    return ec == no_descriptors || ec == no_buffer_space || ec == no_memory ||
           ec == connection_aborted || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == boost::system::errc::protocol_error || ec == boost::system::errc::interrupted;
  }

  asio::awaitable<void> AcceptLoop(tcp::acceptor& acceptor) {
    std::size_t next = 0;
    auto backoff = std::chrono::milliseconds(0);
    for (;;) {
      auto& ctx = *contexts_[next];
      next = (next + 1) % contexts_.size();
      auto [ec, socket] = co_await acceptor.async_accept(ctx, kTuple);
      if (ec) {
        if (Temporary(ec)) {
          // Out of descriptors: back off rather than spin; established connections go on.
          backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                         : std::min(backoff * 2, std::chrono::milliseconds(1000));
          log::Plain().Print("http: accept error: " + ErrorText(ec) + "; retrying in " +
                             std::to_string(backoff.count()) + "ms");
          asio::steady_timer timer(acceptor.get_executor(), backoff);
          co_await timer.async_wait(kTuple);
          continue;
        }
        fatal_ = MakeError("accept tcp :" + settings_.port + ": " + ErrorText(ec));
        for (auto& c : contexts_) c->stop();
        co_return;
      }
      backoff = std::chrono::milliseconds(0);
      asio::co_spawn(ctx, Session(std::move(socket)), asio::detached);
    }
  }

  // Every answer leaves through here, after the log lines this thread holds: a request's
  // lines are on their way to the file before its response is.
  asio::awaitable<void> WriteAll(beast::tcp_stream& stream, std::string head, std::string_view body,
                                 bool& ok) {
    log::LineBatch::Flush();
    // A small answer nearly always fits the socket's send buffer: try once without waiting
    // (the socket is non-blocking), and only wait, under the write deadline, for what is left.
    boost::system::error_code ec;
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    const std::size_t sent = stream.socket().write_some(buffers, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      ok = false;
      co_return;
    }
    if (sent == head.size() + body.size()) {
      ok = true;
      co_return;
    }
    if (sent < head.size()) {
      buffers = {asio::buffer(head) + sent, asio::buffer(body)};
    } else {
      buffers = {asio::const_buffer(), asio::buffer(body) + (sent - head.size())};
    }
    auto [wec, n] = co_await asio::async_write(stream, buffers, kTuple);
    ok = !wec;
  }

  // Answers a request we could not or would not read, then closes: the rest of its bytes
  // cannot be trusted as the start of another request.
  asio::awaitable<void> Reject(beast::tcp_stream& stream, int status, std::string_view text,
                               Clock::time_point deadline) {
    Response response = PlainError(status, text);
    WireOptions options;
    options.keep_alive = false;
    options.date = CurrentDate();
    stream.expires_at(deadline);
    bool ok = false;
    co_await WriteAll(stream, SerializeHead(response, options), response.body, ok);
    co_await LingeringClose(stream);
  }

  // Half-closes and drains briefly, so the client reads our answer instead of a reset
  // caused by the bytes it is still sending.
  static asio::awaitable<void> LingeringClose(beast::tcp_stream& stream) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(1));
    std::array<char, 16 * 1024> sink;
    std::size_t drained = 0;
    while (drained < (4u << 20)) {
      auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
      if (rec) break;
      drained += n;
    }
    stream.socket().close(ec);
  }

  enum class HeaderBlock { kReady, kTooLarge, kRefused, kClosed };

  // Reads until the buffer holds a complete header block, then checks it for shapes that
  // could desynchronise a proxy and us.
  asio::awaitable<HeaderBlock> ReadHeaderBlock(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    std::size_t scanned = 0;
    for (;;) {
      std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
      while (data.starts_with("\r\n")) {  // an empty line before a request is to be ignored
        buffer.consume(2);
        data.remove_prefix(2);
      }
      const std::size_t from = scanned > 3 ? scanned - 3 : 0;
      const auto crlf = data.find("\r\n\r\n", from);
      const auto lf = data.find("\n\n", from);
      if (crlf != std::string_view::npos || lf != std::string_view::npos) {
        const std::size_t end = std::min(crlf == std::string_view::npos ? data.size() : crlf + 2,
                                         lf == std::string_view::npos ? data.size() : lf + 1);
        co_return CheckHeaderBlock(data.substr(0, end)) ? HeaderBlock::kReady : HeaderBlock::kRefused;
      }
      scanned = data.size();
      if (data.size() > settings_.header_limit) co_return HeaderBlock::kTooLarge;
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
      if (ec) co_return HeaderBlock::kClosed;  // deadline passed, or the peer went away
      buffer.commit(n);
    }
  }

  // Runs the loop one pass of ready work at a time, holding the log lines written during a
  // pass: they go out together before the next response on this thread is written (see
  // WriteAll), or at the end of the pass at the latest.
  static void RunInPasses(asio::io_context& ctx) {
    for (;;) {
      log::LineBatch pass;
      if (ctx.run_one() == 0) return;
      ctx.poll();
    }
  }

  // An inline handler runs inside its event-loop pass's batch (RunInPasses). A deferred one
  // runs on a pool thread with a batch of its own, so its lines are handed on before its
  // response comes back to be written.
  asio::awaitable<Response> RunDeferred(Deferred& deferred) {
    co_return co_await asio::co_spawn(
        blocking_,
        [&deferred]() -> asio::awaitable<Response> {
          Response response;
          {
            log::LineBatch batch;
            response = deferred.run();
          }
          co_return response;
        },
        asio::use_awaitable);
  }

  asio::awaitable<void> Session(tcp::socket socket) {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);  // our own writes never wait (see WriteAll)
    const auto peer = socket.remote_endpoint(ec);
    const std::string remote = ec ? std::string("unknown") : FormatPeer(peer);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    bool first = true;

    for (;;) {
      if (!first && buffer.size() == 0) {
        stream.expires_after(settings_.idle_timeout);
        auto [rec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
        if (rec) co_return;  // idle timeout, or the peer closed
        buffer.commit(n);
      }
      first = false;
      const auto read_deadline = Clock::now() + settings_.read_timeout;

      stream.expires_at(read_deadline);
      // Buffer the whole header block first, so it can be checked as sent before parsing.
      const auto block = co_await ReadHeaderBlock(stream, buffer);
      if (block == HeaderBlock::kTooLarge) {
        co_await Reject(stream, 431, "431 Request Header Fields Too Large", Clock::now() + settings_.write_timeout);
        co_return;
      }
      if (block == HeaderBlock::kRefused) {
        co_await Reject(stream, 400, "400 Bad Request", Clock::now() + settings_.write_timeout);
        co_return;
      }
      if (block == HeaderBlock::kClosed) co_return;

      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(settings_.header_limit));
      parser.body_limit(settings_.body_limit);
      // The whole header block is buffered already: parse it in place. Should the parser still
      // want more, the general asynchronous read takes over.
      boost::system::error_code hec;
      buffer.consume(parser.put(buffer.data(), hec));
      if (hec == bhttp::error::need_more) {
        hec = {};
        std::tie(hec, std::ignore) = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
      }
      if (hec) {
        if (hec == bhttp::error::header_limit) {
          co_await Reject(stream, 431, "431 Request Header Fields Too Large",
                          Clock::now() + settings_.write_timeout);
        } else if (hec == bhttp::error::body_limit) {
          co_await Reject(stream, 413, "413 Request Entity Too Large",
                          Clock::now() + settings_.write_timeout);
        } else if (hec != bhttp::error::end_of_stream && hec != beast::error::timeout &&
                   hec != asio::error::eof && hec != asio::error::connection_reset &&
                   hec != asio::error::operation_aborted && hec != bhttp::error::partial_message) {
          co_await Reject(stream, 400, "400 Bad Request", Clock::now() + settings_.write_timeout);
        }
        co_return;
      }
      const auto write_deadline = Clock::now() + settings_.write_timeout;

      auto& message = parser.get();
      if (!parser.is_done()) {
        auto expect = message[bhttp::field::expect];
        if (beast::iequals(expect, "100-continue") && message.version() >= 11) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
          if (cec) co_return;
        }
        stream.expires_at(read_deadline);
        auto [bec, bn] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
        if (bec) {
          if (bec == bhttp::error::body_limit) {
            co_await Reject(stream, 413, "413 Request Entity Too Large", write_deadline);
          } else if (bec != beast::error::timeout && bec != bhttp::error::partial_message &&
                     bec != asio::error::eof && bec != asio::error::connection_reset) {
            co_await Reject(stream, 400, "400 Bad Request", write_deadline);
          }
          co_return;
        }
      }

      Request request;
      request.remote_addr = remote;
      if (!BuildRequest(message, request)) {
        co_await Reject(stream, 400, "400 Bad Request", write_deadline);
        co_return;
      }
      const bool keep_alive = message.keep_alive();
      const bool http10 = message.version() < 11;

      std::optional<Response> answered;
      try {
        Outcome outcome = handler_(request);
        if (auto* response = std::get_if<Response>(&outcome)) {
          answered = std::move(*response);
        } else {
          answered = co_await RunDeferred(std::get<Deferred>(outcome));
        }
      } catch (const std::exception& e) {
        log::Plain().Print("http: failure serving " + remote + ": " + e.what());
      } catch (...) {
        log::Plain().Print("http: failure serving " + remote + ": unknown exception");
      }
      if (!answered) co_return;  // ends only this connection

      WireOptions options;
      options.head_request = request.method == "HEAD";
      options.keep_alive = keep_alive;
      options.http10_request = http10;
      options.date = CurrentDate();
      std::string head = SerializeHead(*answered, options);
      const bool send_body = !options.head_request && StatusAllowsBody(answered->status);
      // With lines held, the other requests ready on this thread go first, so that their
      // lines and these leave in one write.
      if (log::LineBatch::Holding()) co_await asio::post(stream.get_executor(), asio::use_awaitable);
      stream.expires_at(write_deadline);
      bool ok = false;
      co_await WriteAll(stream, std::move(head),
                        send_body ? std::string_view(answered->body) : std::string_view{}, ok);
      if (!ok) co_return;
      if (!keep_alive) {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  ServerSettings settings_;
  Handler handler_;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  asio::thread_pool blocking_;
  std::optional<Error> fatal_;
};

}  // namespace

Error ListenAndServe(const ServerSettings& settings, Handler handler) {
  Server server(settings, std::move(handler), AllowedCpus());
  return server.Run();
}

}  // namespace corvane::http
