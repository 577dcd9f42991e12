// The listening address's accepted forms.
#include "config/listen_address.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

namespace corvane::config {

Result<std::string> ParseListenAddress(std::string_view text) {
  if (text.empty()) return std::string();
  std::string_view bare = text;
  const bool bracketed = bare.size() >= 2 && bare.front() == '[' && bare.back() == ']';
  // "[]" leaves an empty literal, which neither parse accepts, so it is refused rather than read
  // as every interface.
  if (bracketed) bare = bare.substr(1, bare.size() - 2);
  // inet_pton needs a terminated string, and the view of "[::1]" is still followed by its bracket.
  std::string literal(bare);
  // Sixteen bytes fit either family; only the parse's success matters, so the text is returned as
  // spelled, not normalised.
  std::array<std::uint8_t, 16> parsed{};
  // Brackets only make sense around IPv6; "[127.0.0.1]" is a typo worth refusing.
  const bool v4 = !bracketed && ::inet_pton(AF_INET, literal.c_str(), parsed.data()) == 1;
  const bool v6 = !v4 && ::inet_pton(AF_INET6, literal.c_str(), parsed.data()) == 1;
  if (v4 || v6) return literal;
  return Fail("invalid server.address \"" + std::string(text) +
                  "\": want an IPv4 or IPv6 address such as 127.0.0.1 or ::1, or an empty value "
                  "for every interface",
              ErrorKind::kMismatch);
}

}  // namespace corvane::config
