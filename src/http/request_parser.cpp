// The Beast side of building requests: shared by the server's connections and by the
// socket-free parser used in tests.
#include "http/request_parser.h"

#include <iterator>
#include <stdexcept>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "http/beast_message.h"
#include "http/header_framing.h"
#include "http/request_guard.h"
#include "http/url.h"

namespace corvane::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Raw bytes become a Request in a fixed order: FrameHeaderBlock finds the header block,
// CheckHeaderBlock inspects its raw lines, Beast parses the message, and BuildRequest copies the
// result over. The check has to precede Beast, since it judges the lines as they were sent.
// BuildRequest moves the body out of the message, so it can be used once per message, and when it
// returns false the request may be partly filled.
bool BuildRequest(bhttp::request<bhttp::string_body>& message, Request& request) {
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto target = ParseRequestTarget(request.target);
  if (!target) return false;
  request.path = std::move(target->path);
  request.raw_query = std::move(target->raw_query);
  int hosts = 0;
  request.headers.Reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message) {
    const std::string_view name = field.name_string();
    if (beast::iequals(name, "Host")) {
      // The Host header becomes the request's host and leaves the header map.
      if (++hosts > 1) return false;
      request.host = std::string(field.value());
      continue;
    }
    request.headers.Add(name, field.value());
  }
  // Beast gives the version as 11 for HTTP/1.1, so an HTTP/1.0 request may come without a Host.
  if (hosts == 0 && message.version() >= 11) return false;
  // The authority of an absolute-form target overrides the Host header, but does not excuse its
  // absence in HTTP/1.1, which was tested above.
  if (!target->authority.empty()) request.host = std::move(target->authority);
  request.body = std::move(message.body());
  return true;
}

Result<Request> ParseRequestBytes(std::string_view bytes, std::size_t header_limit,
                                  std::size_t body_limit) {
  const HeaderFrame frame = FrameHeaderBlock(bytes, header_limit);
  if (frame.framing == Framing::kTooLarge)
    return Fail("header block too large", ErrorKind::kMalformed);
  if (frame.framing == Framing::kNeedMore)
    return Fail("incomplete header block", ErrorKind::kMalformed);
  if (auto checked = CheckHeaderBlock(frame.Block(bytes)); !checked)
    return std::unexpected(checked.error());
  // The frame's offsets count from the undropped bytes, so this must come after Block.
  bytes.remove_prefix(frame.start);
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(header_limit));
  parser.body_limit(body_limit);
  // Without eager, a put would stop at the end of the header instead of going on into the body.
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = 0;
  while (!parser.is_done()) {
    std::size_t n = 0;
    try {
      n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
    } catch (const std::length_error&) {
      // As the server refuses it: a field longer than the parser can hold.
      return Fail("header field too large", ErrorKind::kMalformed);
    }
    if (ec == bhttp::error::need_more) {
      // need_more is final only when no input is left; otherwise the error is cleared and the next
      // put starts after the consumed bytes.
      if (used + n >= bytes.size()) return Fail("incomplete request", ErrorKind::kMalformed);
      ec = {};
    }
    if (ec) return Fail("malformed request: " + ec.message(), ErrorKind::kMalformed);
    used += n;
    // A put that consumes nothing would be repeated forever with the same input.
    if (n == 0 && !parser.is_done()) return Fail("incomplete request", ErrorKind::kMalformed);
  }
  Request request;
  if (!BuildRequest(parser.get(), request)) return Fail("malformed request", ErrorKind::kMalformed);
  return request;
}

}  // namespace corvane::http
