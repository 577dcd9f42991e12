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
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/errno_text.h"
#include "http/beast_message.h"
#include "http/file_body.h"
#include "http/header_framing.h"
#include "http/http_date.h"
#include "http/request_guard.h"
#include "http/response_writer.h"
#include "http/url.h"
#include "log/log.h"
#include "metrics/registry.h"

namespace corvane::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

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

using RequestParser = bhttp::request_parser<bhttp::string_body>;

// A request we could not or would not read is answered with one of these.
struct Refusal {
  int status;
  std::string_view text;
  // Why, for the plain log; empty where a line per refusal would only amplify noise.
  std::string_view logged = {};
};
// Oversized header blocks are logged: an operator needs to see a client or proxy sending
// headers this large (a runaway cookie, say), which otherwise fails without a trace.
constexpr Refusal kHeaderFieldsTooLarge{431, "431 Request Header Fields Too Large",
                                        "request header fields too large"};
constexpr Refusal kEntityTooLarge{413, "413 Request Entity Too Large"};
constexpr Refusal kBadRequest{400, "400 Bad Request"};

// The parser's errors with an answer of their own; any other is a bad request, unless the
// peer went away.
constexpr std::pair<bhttp::error, Refusal> kParseRefusals[] = {
    {bhttp::error::header_limit, kHeaderFieldsTooLarge},
    {bhttp::error::body_limit, kEntityTooLarge},
};

// No one is left to answer: the peer closed or reset the connection (before or within a
// message), or the read deadline passed, or the read was cancelled.
bool PeerGone(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == bhttp::error::end_of_stream ||
         ec == bhttp::error::partial_message || ec == beast::error::timeout;
}

std::optional<Refusal> RefusalFor(const boost::system::error_code& ec) {
  if (PeerGone(ec)) return std::nullopt;
  for (const auto& [error, refusal] : kParseRefusals) {
    if (ec == error) return refusal;
  }
  return kBadRequest;
}

// Why a read yielded no request: the refusal to answer with (none: close without a word) and
// the deadline for writing it.
struct Unread {
  std::optional<Refusal> refusal;
  Clock::time_point write_deadline;
};

// The response as the request asked for it: the head, and the body unless the request was
// HEAD or the status has none; a file answer's rest, to be streamed after the body.
struct WireResponse {
  std::string head;
  std::string_view body;
  FileBody* rest = nullptr;
};

WireResponse ToWire(const Response& response, const Request& request, bool keep_alive,
                    bool http10) {
  WireOptions options;
  options.head_request = request.method == "HEAD";
  options.keep_alive = keep_alive;
  options.http10_request = http10;
  options.date = CurrentDate();
  const bool send_body = !options.head_request && StatusAllowsBody(response.status);
  if (!send_body) return {SerializeHead(response, options), {}, nullptr};
  return {SerializeHead(response, options), response.body, response.file_body.get()};
}

// Called inside a catch block: a handler threw while serving `remote`.
void LogHandlerFailure(const std::string& remote) {
  std::string what;
  try {
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  log::Plain().Print("http: failure serving " + remote + ": " + what);
}

class Server {
 public:
  Server(const ServerSettings& settings, Handler handler, unsigned cpus)
      : settings_(settings),
        handler_(std::move(handler)),
        blocking_(settings.blocking_threads != 0 ? settings.blocking_threads
                                                 : std::max(16u, 4 * cpus)) {
    const unsigned n = std::max(1u, settings.io_threads != 0 ? settings.io_threads : cpus);
    for (unsigned i = 0; i < n; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
  }

  Error Run() {
    const auto port = ResolvePort(settings_.port);
    if (!port) return MakeError("listen tcp " + ListenerName(settings_) + ": unknown port");

    tcp::acceptor acceptor(*contexts_[0]);
    if (auto err = Open(acceptor, *port)) return *err;
    if (settings_.on_listening) settings_.on_listening();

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
    if (!settings_.address.empty()) {
      const auto address = asio::ip::make_address(settings_.address, ec);
      if (ec) return Listen("address", ec);
      const tcp::endpoint endpoint(address, port);
      acceptor.open(endpoint.protocol(), ec);
      if (ec) return Listen("socket", ec);
      return BindAndListen(acceptor, endpoint);
    }
    tcp::endpoint endpoint(asio::ip::address_v6::any(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {  // no IPv6 on this host
      endpoint = tcp::endpoint(asio::ip::address_v4::any(), port);
      acceptor.open(endpoint.protocol(), ec);
      if (ec) return Listen("socket", ec);
    } else {
      acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    return BindAndListen(acceptor, endpoint);
  }

  std::optional<Error> BindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) return Listen("bind", ec);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Listen("listen", ec);
    return std::nullopt;
  }

  Error Listen(std::string_view op, const boost::system::error_code& ec) const {
    return MakeError("listen tcp " + ListenerName(settings_) + ": " + std::string(op) + ": " +
                     LowercaseFirst(ec.message()));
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
          log::Plain().Print("http: accept error: " + LowercaseFirst(ec.message()) +
                             "; retrying in " + std::to_string(backoff.count()) + "ms");
          asio::steady_timer timer(acceptor.get_executor(), backoff);
          co_await timer.async_wait(kTuple);
          continue;
        }
        fatal_ = MakeError("accept tcp " + ListenerName(settings_) + ": " +
                           LowercaseFirst(ec.message()));
        for (auto& c : contexts_) c->stop();
        co_return;
      }
      backoff = std::chrono::milliseconds(0);
      asio::co_spawn(ctx, Session(std::move(socket)), asio::detached);
    }
  }

  // Every answer leaves through here, after the log lines this thread holds: a request's
  // lines are on their way to the file before its response is. True once every byte is with
  // the kernel.
  asio::awaitable<bool> WriteAll(beast::tcp_stream& stream, std::string_view head,
                                 std::string_view body) {
    log::LineBatch::Flush();
    // A small answer nearly always fits the socket's send buffer: try once without waiting
    // (the socket is non-blocking), and only wait, under the write deadline, for what is left.
    boost::system::error_code ec;
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body)};
    const std::size_t sent = stream.socket().write_some(buffers, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
    if (sent == head.size() + body.size()) co_return true;
    if (sent < head.size()) {
      buffers = {asio::buffer(head) + sent, asio::buffer(body)};
    } else {
      buffers = {asio::const_buffer(), asio::buffer(body) + (sent - head.size())};
    }
    auto [wec, n] = co_await asio::async_write(stream, buffers, kTuple);
    co_return !wec;
  }

  // Answers a request we could not or would not read, then closes: the rest of its bytes
  // cannot be trusted as the start of another request.
  asio::awaitable<void> Reject(beast::tcp_stream& stream, Refusal refusal,
                               Clock::time_point deadline) {
    Response response = PlainError(refusal.status, refusal.text);
    WireOptions options;
    options.keep_alive = false;
    options.date = CurrentDate();
    stream.expires_at(deadline);
    const std::string head = SerializeHead(response, options);
    co_await WriteAll(stream, head, response.body);  // closing either way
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

  static std::unexpected<Unread> Refuse(std::optional<Refusal> refusal,
                                        Clock::time_point write_deadline) {
    return std::unexpected(Unread{refusal, write_deadline});
  }

  // Reads one request into `parser`: the whole header block first, so that it is checked as
  // sent before any parsing (shapes that could desynchronise a proxy and us), then the header,
  // an interim 100 Continue if the client waits for one, and the body. Yields the deadline for
  // writing the answer.
  asio::awaitable<std::expected<Clock::time_point, Unread>> ReadRequest(beast::tcp_stream& stream,
                                                                        beast::flat_buffer& buffer,
                                                                        RequestParser& parser) {
    const auto read_deadline = Clock::now() + settings_.read_timeout;
    stream.expires_at(read_deadline);
    for (std::size_t searched = 0;;) {
      const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
      const HeaderFrame frame = FrameHeaderBlock(data, settings_.header_limit, searched);
      if (frame.framing == Framing::kTooLarge) {
        co_return Refuse(kHeaderFieldsTooLarge, Clock::now() + settings_.write_timeout);
      }
      if (frame.framing == Framing::kComplete) {
        const bool checked = CheckHeaderBlock(frame.Block(data)).has_value();
        buffer.consume(frame.start);
        if (!checked) co_return Refuse(kBadRequest, Clock::now() + settings_.write_timeout);
        break;
      }
      buffer.consume(frame.start);  // empty lines before a request are ignored
      searched = buffer.size();
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
      if (ec) co_return Refuse(std::nullopt, {});  // deadline passed, or the peer went away
      buffer.commit(n);
    }

    parser.header_limit(static_cast<std::uint32_t>(settings_.header_limit));
    parser.body_limit(settings_.body_limit);
    // The whole header block is buffered already: parse it in place. Should the parser still
    // want more, the general asynchronous read takes over.
    boost::system::error_code ec;
    bool field_too_long = false;
    try {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == bhttp::error::need_more) {
        std::tie(ec, std::ignore) =
            co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
      }
    } catch (const std::length_error&) {
      // The parser holds a field's name and value lengths in 16 bits and throws beyond that,
      // well inside the header block's limit: such a field is refused like a block too large.
      field_too_long = true;
    }
    if (field_too_long)
      co_return Refuse(kHeaderFieldsTooLarge, Clock::now() + settings_.write_timeout);
    if (ec) co_return Refuse(RefusalFor(ec), Clock::now() + settings_.write_timeout);
    const auto write_deadline = Clock::now() + settings_.write_timeout;

    if (!parser.is_done()) {
      const auto& message = parser.get();
      if (beast::iequals(message[bhttp::field::expect], "100-continue") &&
          message.version() >= 11) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
        if (cec) co_return Refuse(std::nullopt, {});
      }
      stream.expires_at(read_deadline);
      try {
        std::tie(ec, std::ignore) = co_await bhttp::async_read(stream, buffer, parser, kTuple);
      } catch (const std::length_error&) {
        field_too_long = true;  // a chunked body's trailer field, as above
      }
      if (field_too_long) co_return Refuse(kHeaderFieldsTooLarge, write_deadline);
      if (ec) co_return Refuse(RefusalFor(ec), write_deadline);
    }
    co_return write_deadline;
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

  // Calls the handler; inline handlers answer right here, inside their event-loop pass's
  // batch (RunInPasses). A handler that throws ends only this connection: none is returned.
  std::optional<Outcome> Dispatch(Request& request, const std::string& remote) {
    try {
      return handler_(request);
    } catch (...) {
      LogHandlerFailure(remote);
      return std::nullopt;
    }
  }

  // A deferred handler runs on a pool thread with a batch of its own, so its lines are handed
  // on before its response comes back to be written.
  asio::awaitable<std::optional<Response>> RunDeferred(Deferred& deferred,
                                                       const std::string& remote) {
    try {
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
    } catch (...) {
      LogHandlerFailure(remote);
    }
    co_return std::nullopt;
  }

  // Writes the rest of a file answer, one chunk at a time, each read on the blocking pool: a
  // large file is the one least likely to be cached. The write deadline covers the whole
  // answer. The head has left already, so a file that proves shorter than its size, or a read
  // that fails, can only end the connection short of the length it announced. True once every
  // byte is with the kernel.
  asio::awaitable<bool> StreamRest(beast::tcp_stream& stream, FileBody& rest,
                                   Clock::time_point deadline, const std::string& remote) {
    std::string chunk;
    while (rest.remaining() > 0) {
      if (Clock::now() >= deadline) co_return false;
      bool read = false;
      try {
        read = co_await asio::co_spawn(
            blocking_, [&]() -> asio::awaitable<bool> { co_return rest.ReadNext(chunk); },
            asio::use_awaitable);
      } catch (...) {
        LogHandlerFailure(remote);
        co_return false;
      }
      if (!read) {
        log::Plain().Print("http: failure serving " + remote +
                           ": the file ended before the length its answer announced");
        co_return false;
      }
      stream.expires_at(deadline);
      if (!co_await WriteAll(stream, chunk, {})) co_return false;
    }
    co_return true;
  }

  // One connection: read a request, dispatch it, write the answer, and again while the
  // client keeps the connection alive.
  asio::awaitable<void> Session(tcp::socket socket) {
    const metrics::OpenConnection counted(settings_.metrics);
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);  // our own writes never wait (see WriteAll)
    const auto peer = socket.remote_endpoint(ec);
    const std::string remote = ec ? std::string("unknown") : FormatPeer(peer);
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;

    for (bool first = true;; first = false) {
      if (!first && buffer.size() == 0) {
        stream.expires_after(settings_.idle_timeout);
        auto [rec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024), kTuple);
        if (rec) co_return;  // idle timeout, or the peer closed
        buffer.commit(n);
      }

      RequestParser parser;
      auto read = co_await ReadRequest(stream, buffer, parser);
      Request request;
      request.remote_addr = remote;
      if (read && !BuildRequest(parser.get(), request)) read = Refuse(kBadRequest, *read);
      if (!read) {
        if (const auto& refusal = read.error().refusal) {
          if (!refusal->logged.empty()) {
            log::Plain().Print("http: refused request from " + remote + ": " +
                               std::string(refusal->logged) + " (" +
                               std::to_string(refusal->status) + ")");
          }
          co_await Reject(stream, *refusal, read.error().write_deadline);
        }
        co_return;
      }
      const bool keep_alive = parser.get().keep_alive();
      const bool http10 = parser.get().version() < 11;

      std::optional<Outcome> outcome = Dispatch(request, remote);
      if (outcome && std::holds_alternative<Deferred>(*outcome)) {
        auto response = co_await RunDeferred(std::get<Deferred>(*outcome), remote);
        outcome = response ? std::optional<Outcome>(std::move(*response)) : std::nullopt;
      }
      if (!outcome) co_return;  // the handler threw: that ends only this connection

      auto wire = ToWire(std::get<Response>(*outcome), request, keep_alive, http10);
      // With lines held, the other requests ready on this thread go first, so that their
      // lines and these leave in one write.
      if (log::LineBatch::Holding())
        co_await asio::post(stream.get_executor(), asio::use_awaitable);
      stream.expires_at(*read);
      if (!co_await WriteAll(stream, wire.head, wire.body)) co_return;
      if (wire.rest && !co_await StreamRest(stream, *wire.rest, *read, remote)) co_return;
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

std::string ListenerName(const ServerSettings& settings) {
  const bool v6 = settings.address.find(':') != std::string::npos;
  return (v6 ? "[" + settings.address + "]" : settings.address) + ":" + settings.port;
}

Error ListenAndServe(const ServerSettings& settings, Handler handler) {
  Server server(settings, std::move(handler), AllowedCpus());
  return server.Run();
}

}  // namespace corvane::http
