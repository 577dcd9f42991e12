// Every error carries the codec's prefix so a log line says which layer refused a cookie.
#include "sessions/signed_value.h"

#include <algorithm>
#include <charconv>

#include "crypto/base64.h"
#include "crypto/hmac.h"

namespace corvane::sessions {
namespace {

using crypto::Base64Alphabet;
using crypto::Base64Padding;

// Turns a payload into a signed, timestamped cookie value and back. Encoding base64s the payload,
// signs the name, timestamp and encoded payload together, then base64s the joined record; opening
// undoes this in reverse, and checks the signature before it parses the timestamp or decodes the
// payload. Both directions build the signature through the same helper, so its input must stay
// identical for them. Refusals share one prefix, and their kind separates malformed, wrongly
// signed, expired and internal failures.
std::unexpected<Error> Refuse(const std::string& reason, ErrorKind kind = ErrorKind::kMalformed) {
  return Fail("signed cookie: " + reason, kind);
}

}  // namespace

// The name is signed but not stored in the record, so a value issued under one cookie name fails
// when presented under another. Changing the order or the separators here invalidates every cookie
// already issued.
Result<crypto::Sha256Digest> SignedValueCodec::Mac(std::string_view name,
                                                   std::string_view timestamp,
                                                   std::string_view inner) const {
  using crypto::AsBytes;
  return key_.Sign({AsBytes(name), AsBytes("|"), AsBytes(timestamp), AsBytes("|"), AsBytes(inner)});
}

std::int64_t SignedValueCodec::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

Result<std::string> SignedValueCodec::Encode(std::string_view name, std::string_view payload,
                                             std::optional<std::int64_t> signed_at) const {
  // The URL alphabet has no '|', so the encoded payload cannot be mistaken for a separator.
  const std::string inner =
      crypto::EncodeBase64(payload, Base64Alphabet::kUrl, Base64Padding::kPadded);
  const std::string timestamp = std::to_string(signed_at.value_or(Now()));
  auto mac = Mac(name, timestamp, inner);
  if (!mac) return Refuse("error - caused by: " + mac.error().text(), ErrorKind::kInternal);

  std::string record;
  record.reserve(timestamp.size() + inner.size() + 2 + mac->size());
  record.append(timestamp);
  record.push_back('|');
  record.append(inner);
  record.push_back('|');
  record.append(reinterpret_cast<const char*>(mac->data()), mac->size());

  std::string value = crypto::EncodeBase64(record, Base64Alphabet::kUrl, Base64Padding::kPadded);
  // The limit applies to the final text, after both base64 passes have each grown it by about a
  // third.
  if (value.size() > kMaxLength) {
    return Refuse("the value is too long: " + std::to_string(value.size()));
  }
  return value;
}

Result<std::string> SignedValueCodec::Decode(std::string_view name, std::string_view value,
                                             std::int64_t max_age_seconds) const {
  auto opened = Open(name, value, max_age_seconds);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return std::move(opened->payload);
}

Result<SignedValueCodec::Opened> SignedValueCodec::Open(std::string_view name,
                                                        std::string_view value,
                                                        std::int64_t max_age_seconds) const {
  if (value.size() > kMaxLength) {
    return Refuse("the value is too long: " + std::to_string(value.size()));
  }
  auto record = crypto::DecodeBase64(value, Base64Alphabet::kUrl, Base64Padding::kPadded);
  if (!record) return Refuse("base64 decode failed - caused by: " + record.error().text());
  const std::string_view text(reinterpret_cast<const char*>(record->data()), record->size());

  // At most three parts: the raw MAC may itself hold '|' bytes and stays whole.
  const auto first = text.find('|');
  if (first == std::string_view::npos)
    return Refuse("the value is not valid", ErrorKind::kBadSignature);
  // With "100|YWJj|" before the MAC, the bars are at 3 and 8: the timestamp is "100", the inner
  // part is the 4 characters from 4, and the MAC starts at 9.
  const auto second = text.find('|', first + 1);
  if (second == std::string_view::npos)
    return Refuse("the value is not valid", ErrorKind::kBadSignature);
  const std::string_view timestamp = text.substr(0, first);
  const std::string_view inner = text.substr(first + 1, second - first - 1);
  const std::string_view mac = text.substr(second + 1);

  auto expected = Mac(name, timestamp, inner);
  // A failed MAC computation is refused just like a mismatch, so an error never lets a value
  // through.
  if (!expected || !crypto::ConstantTimeEqual(*expected, crypto::AsBytes(mac))) {
    return Refuse("the value is not valid", ErrorKind::kBadSignature);
  }

  std::int64_t stamp = 0;
  std::string_view digits = timestamp;
  // std::from_chars does not accept a leading '+', so it is removed first; a lone "+" leaves
  // nothing and is refused.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), stamp);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
    return Refuse("invalid timestamp");
  }
  // No check against the future: only the age limit.
  const std::int64_t max_age = std::min(max_age_seconds, kMaxAgeSeconds);
  // The limit is inclusive: with a maximum age of 604800 and a clock at 1000000, stamp 395200
  // passes and 395199 is expired.
  if (stamp < Now() - max_age) return Refuse("expired timestamp", ErrorKind::kMismatch);

  auto payload = crypto::DecodeBase64(inner, Base64Alphabet::kUrl, Base64Padding::kPadded);
  if (!payload) return Refuse("base64 decode failed - caused by: " + payload.error().text());
  return Opened{std::string(reinterpret_cast<const char*>(payload->data()), payload->size()),
                stamp};
}

}  // namespace corvane::sessions
