// Reading the ids of a path strictly: a value with any other spelling names nothing.
#include "handlers/path_ids.h"

#include <charconv>
#include <cstdint>

#include "crypto/base64.h"

namespace corvane::handlers {

// One leading sign is stripped, and the rest must be digits only: "+7" gives 7 and "-7" gives -7,
// while "", "-", "--7" and "7 " give nothing.
std::optional<std::int64_t> ParseUserID(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so "-9223372036854775808" fits.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // The digits were checked above, so what remains to catch is a number beyond unsigned 64 bits,
  // such as 18446744073709551616.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  // The negative side reaches one further than the positive. A magnitude of kMax + 1 has no
  // positive signed counterpart to negate, so INT64_MIN is returned directly.
  return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::expected<std::int64_t, Answer> UserIDFromPath(const http::Request& request) {
  if (!request.vars.contains("id")) return std::unexpected(kUserIDRequired);
  auto id = ParseUserID(request.Var("id"));
  if (!id) return std::unexpected(kInvalidUserID);
  return *id;
}

std::expected<std::vector<std::uint8_t>, Answer> CredentialIDFromPath(const http::Request& request,
                                                                      std::string_view name) {
  auto id = crypto::DecodeBase64(request.Var(name), crypto::Base64Alphabet::kUrl,
                                 crypto::Base64Padding::kUnpadded);
  // Text that decodes to no bytes is refused like undecodable text, so callers never pass an empty
  // credential id to the database.
  if (!id || id->empty()) return std::unexpected(kInvalidPasskeyID);
  return std::move(*id);
}

}  // namespace corvane::handlers
