// WebhookURL: the receiver's address, checked once at start-up. The path and query often carry
// a token, so only Receiver() (scheme, host, port) may reach a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::notify {

class WebhookURL {
 public:
  // Accepts http:// or https://, a host name, IPv4 address or [IPv6] literal, an optional
  // port, and an optional path and query of printable ASCII. Refuses user info (credentials
  // belong in the path or a header, not in front of the host) and fragments. The error text
  // never repeats the URL.
  static Result<WebhookURL> Parse(std::string_view text);

  bool tls() const { return tls_; }
  // Without the brackets of an IPv6 literal: what the resolver and the certificate check take.
  const std::string& host() const { return host_; }
  bool host_is_ip() const { return host_is_ip_; }
  std::uint16_t port() const { return port_; }
  // The request target: path and query, "/" when the URL has no path.
  const std::string& target() const { return target_; }
  // The Host header: the host as written, with the port when it is not the scheme's default.
  std::string HostHeader() const;
  // "https://hooks.example:443": safe for log lines.
  std::string Receiver() const;

 private:
  bool tls_ = false;
  std::string host_;
  bool host_is_ip_ = false;
  bool ipv6_ = false;
  std::uint16_t port_ = 0;
  std::string target_;
};

}  // namespace corvane::notify
