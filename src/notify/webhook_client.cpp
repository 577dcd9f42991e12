// The webhook's HTTP client: Beast over a plain or TLS socket, on an io_context of its own
// per attempt, with one timer that closes everything when the attempt's time is up.
#include "notify/webhook_client.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/errno_text.h"
#include "notify/one_line.h"

namespace corvane::notify {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// With this token an operation returns its error code as the first tuple element instead of
// throwing, so each step can name itself in its failure.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A receiver's status line and headers are small; anything past this is not one.
constexpr std::uint32_t kMaxResponseHeader = 16 * 1024;

// Status 0 stands for no HTTP answer. A refused connection reads "connect: connection refused".
Outcome Failed(std::string_view step, const boost::system::error_code& ec) {
  return {Outcome::Kind::kUnreachable, 0, std::string(step) + ": " + LowercaseFirst(ec.message())};
}

bhttp::request<bhttp::string_body> BuildRequest(const WebhookURL& url, const Message& message) {
  // 11 is Beast's notation for HTTP/1.1.
  bhttp::request<bhttp::string_body> request{bhttp::verb::post, url.target(), 11};
  request.set(bhttp::field::host, url.HostHeader());
  request.set(bhttp::field::user_agent, "corvane");
  // The values are ASCII by construction; a control byte would still end the line early.
  request.set(bhttp::field::content_type, OneLine(message.content_type));
  request.set(bhttp::field::connection, "close");
  // set() replaces a field of the same name, so a message header wins over one set above.
  for (const auto& [name, value] : message.headers) request.set(name, OneLine(value));
  request.body() = message.body;
  // Derives Content-Length from the body, so it has to follow the body's assignment.
  request.prepare_payload();
  return request;
}

// Shared by the plain socket and the TLS stream; the connection, and for https the handshake, must
// be complete before it is called.
template <typename Stream>
asio::awaitable<Outcome> Exchange(Stream& stream,
                                  const bhttp::request<bhttp::string_body>& request) {
  auto [write_ec, written] = co_await bhttp::async_write(stream, request, kTuple);
  if (write_ec) co_return Failed("send", write_ec);
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::empty_body> parser;
  // Must be set before the read starts. A longer header ends the read with an error, which is
  // reported as a "read" failure.
  parser.header_limit(kMaxResponseHeader);
  auto [read_ec, read] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
  if (read_ec) co_return Failed("read", read_ec);
  // Whatever the final status, 204 or 500 alike, the receiver counts as having answered; the code
  // is passed on without judging it.
  co_return Outcome{Outcome::Kind::kAnswered, parser.get().result_int(), {}};
}

// Nothing once connected, else why not.
asio::awaitable<std::optional<Outcome>> Connect(tcp::resolver& resolver, tcp::socket& socket,
                                                const WebhookURL& url) {
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(url.host(), std::to_string(url.port()), kTuple);
  if (resolve_ec) co_return Failed("resolve " + url.host(), resolve_ec);
  // Tries the resolved addresses in turn and fails only when none of them accepts.
  auto [connect_ec, endpoint] = co_await asio::async_connect(socket, endpoints, kTuple);
  if (connect_ec) co_return Failed("connect", connect_ec);
  co_return std::nullopt;
}

}  // namespace

struct WebhookClient::State {
  WebhookURL url;
  std::chrono::milliseconds timeout;
  // Set by New exactly when url.tls() is true; Send dereferences it on that condition.
  std::optional<ssl::context> tls;  // https only
};

WebhookClient::WebhookClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The move operations and the destructor are defined here because unique_ptr needs the complete
// State to delete it, and the header only declares it.
WebhookClient::WebhookClient(WebhookClient&&) noexcept = default;
WebhookClient& WebhookClient::operator=(WebhookClient&&) noexcept = default;
WebhookClient::~WebhookClient() = default;

Result<WebhookClient> WebhookClient::New(WebhookURL url, std::chrono::milliseconds timeout) {
  auto state = std::make_unique<State>(State{std::move(url), timeout, std::nullopt});
  if (state->url.tls()) {
    state->tls.emplace(ssl::context::tls_client);
    boost::system::error_code ec;
    state->tls->set_default_verify_paths(ec);
    if (ec) return Fail("loading the system's CA certificates: " + LowercaseFirst(ec.message()));
    // Without this an OpenSSL client completes the handshake even when the certificate fails
    // verification.
    state->tls->set_verify_mode(ssl::verify_peer, ec);
    if (ec) return Fail("requiring peer verification: " + LowercaseFirst(ec.message()));
  }
  return WebhookClient(std::move(state));
}

// Blocks the calling thread until the attempt ends. The sockets, timer and io_context are local,
// so no connection is carried over to the next call.
Outcome WebhookClient::Send(const Message& message) const {
  const WebhookURL& url = state_->url;
  const auto request = BuildRequest(url, message);
  // Declared before the resolver, sockets and timer, which refer to it and so must be destroyed
  // first.
  asio::io_context io;
  tcp::resolver resolver(io);
  std::optional<tcp::socket> plain;
  std::optional<ssl::stream<tcp::socket>> secure;
  // Fills exactly one of the two optionals. The reference reaches the TCP socket beneath either,
  // so connecting and the deadline need no separate TLS case.
  tcp::socket& socket =
      url.tls() ? secure.emplace(io, *state_->tls).next_layer() : plain.emplace(io);

  bool timed_out = false;
  asio::steady_timer deadline(io, state_->timeout);
  deadline.async_wait([&](const boost::system::error_code& ec) {
    // A cancelled timer also runs this handler, with an error code; only a real expiry may close
    // the socket.
    if (ec) return;
    timed_out = true;
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });

  // The coroutine uses the captures through this lambda object, so the lambda must stay alive
  // until io.run() returns. Passing a temporary lambda to co_spawn would leave them dangling.
  auto attempt = [&]() -> asio::awaitable<Outcome> {
    if (std::optional<Outcome> failed = co_await Connect(resolver, socket, url)) {
      co_return std::move(*failed);
    }
    if (!secure) co_return co_await Exchange(*plain, request);
    // The expected name is set before the handshake, during which the certificate is checked.
    // verify_peer alone would accept a certificate from a known CA for some other host.
    SSL* handle = secure->native_handle();
    if (url.host_is_ip()) {
      // No SNI for an address (RFC 6066); the certificate must name the address itself.
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), url.host().c_str());
    } else {
      // SNI tells the server which certificate to present; SSL_set1_host makes verification
      // compare that certificate with the host. Neither replaces the other.
      SSL_set_tlsext_host_name(handle, url.host().c_str());
      SSL_set1_host(handle, url.host().c_str());
    }
    auto [handshake_ec] = co_await secure->async_handshake(ssl::stream_base::client, kTuple);
    if (handshake_ec) {
      // Tells a rejected certificate from other handshake failures: a connection reset before
      // verification leaves X509_V_OK and is reported as unreachable.
      if (const long verdict = SSL_get_verify_result(handle); verdict != X509_V_OK) {
        co_return Outcome{
            Outcome::Kind::kRefusedPeer, 0,
            std::string("certificate refused: ") + X509_verify_cert_error_string(verdict)};
      }
      co_return Failed("TLS handshake", handshake_ec);
    }
    co_return co_await Exchange(*secure, request);
  };

  Outcome outcome{Outcome::Kind::kUnreachable, 0, "not attempted"};
  asio::co_spawn(io, attempt(), [&](const std::exception_ptr& failure, Outcome result) {
    // Otherwise io.run() would keep waiting for the timer, and a quick answer would still take the
    // whole timeout.
    deadline.cancel();
    outcome =
        failure ? Outcome{Outcome::Kind::kUnreachable, 0, "internal failure"} : std::move(result);
  });
  io.run();
  // Expiry shows up in the coroutine as an aborted step, so that outcome is replaced by the
  // timeout. An answer already read when the timer fired is kept.
  if (timed_out && outcome.kind != Outcome::Kind::kAnswered) {
    const auto seconds = std::chrono::duration<double>(state_->timeout).count();
    // to_string writes six decimals: 2500 ms gives "2.500000", trimmed to "2.5". 10000 ms gives
    // "10.000000", where the point stops the trimming at "10." and is then dropped.
    std::string limit = std::to_string(seconds);
    limit.erase(limit.find_last_not_of('0') + 1);
    if (limit.ends_with('.')) limit.pop_back();
    return {Outcome::Kind::kTimedOut, 0, "after " + limit + "s"};
  }
  return outcome;
}

}  // namespace corvane::notify
