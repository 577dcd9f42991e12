// The signed cookie decoder with a fixed key and clock. The first byte picks the cookie name
// and whether the rest is a cookie value as sent, or a payload we sign first so the fuzzer
// reaches the session-values reader behind the MAC. Whatever decodes re-encodes to the same.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "sessions/cookie_contents.h"
#include "sessions/cookie_session_store.h"
#include "sessions/session_value.h"
#include "sessions/signed_value.h"
#include "utf8.h"

namespace {

namespace sessions = corvane::sessions;

// The key and time of the first envelope vector, so that seed verifies.
constexpr std::string_view kKey = "blackbox-test-secret-0123456789abcdef";

std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1766303466 + 60));
}

// A second reading of the payload through a general JSON parser, kept to the same rules: one
// object of booleans, integers within signed 64 bits, strings and null; the last of repeated
// members counts. Inputs it reads differently by design are left out of the comparison: a
// leading byte-order mark, which it skips; nesting deeper than our reader follows; and numbers
// too large for a double, which it refuses outright while ours only refuses them as a member's
// value (so a later repeat of that member can still replace it).
std::optional<sessions::SessionValues> ReferenceRead(std::string_view payload, bool& comparable) {
  comparable = !payload.starts_with("\xef\xbb\xbf") && payload.find('\0') == std::string_view::npos;
  int depth = 0, deepest = 0;
  for (char c : payload) {
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if (c == ']' || c == '}') --depth;
  }
  if (deepest > 400) comparable = false;  // brackets inside strings only make this cautious
  // A digit run of 300 or more, or an exponent of three digits or more, may overflow a double.
  std::size_t run = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 300) comparable = false;
    if ((c == 'e' || c == 'E') && i + 3 < payload.size()) {
      std::size_t k = i + 1;
      if (payload[k] == '+' || payload[k] == '-') ++k;
      std::size_t digits = 0;
      while (k < payload.size() && payload[k] >= '0' && payload[k] <= '9') ++k, ++digits;
      if (digits >= 3) comparable = false;
    }
  }
  auto doc = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  sessions::SessionValues values;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    if (v.is_null()) values.insert_or_assign(it.key(), nullptr);
    else if (v.is_boolean()) values.insert_or_assign(it.key(), v.get<bool>());
    else if (v.is_number_integer() && !v.is_number_unsigned())
      values.insert_or_assign(it.key(), v.get<std::int64_t>());
    else if (v.is_number_unsigned() &&
             v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      values.insert_or_assign(it.key(), static_cast<std::int64_t>(v.get<std::uint64_t>()));
    else if (v.is_string()) values.insert_or_assign(it.key(), v.get<std::string>());
    else return std::nullopt;
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool sign_first = (data[0] & 1) != 0;
  const std::string_view name =
      (data[0] & 2) != 0 ? sessions::kWebAuthnSession : sessions::kAuthSession;
  const std::string_view other =
      name == sessions::kAuthSession ? sessions::kWebAuthnSession : sessions::kAuthSession;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  static const sessions::CookieSessionStore store{std::string(kKey), sessions::CookieOptions{},
                                                  FixedNow};
  static const sessions::SignedValueCodec codec{std::string(kKey), FixedNow};

  std::string value(rest);
  if (sign_first) {
    auto signed_value = codec.Encode(name, rest);
    if (!signed_value) return 0;  // too long for a cookie
    value = std::move(*signed_value);
  }

  auto decoded = store.Decode(name, value);
  if (sign_first) {
    // Behind a valid MAC and a fresh timestamp only the payload can refuse.
    FUZZ_CHECK(decoded.has_value() == sessions::DeserializeValues(rest).has_value());
    // An accepted payload is one JSON text to its last byte (JSON has no raw NUL).
    if (decoded) FUZZ_CHECK(rest.find('\0') == std::string_view::npos && IsValidUtf8(rest));
    // And a general parser reads the same values from it, or refuses it too.
    bool comparable = true;
    const auto reference = ReferenceRead(rest, comparable);
    if (comparable) {
      FUZZ_CHECK(decoded.has_value() == reference.has_value());
      if (decoded) FUZZ_CHECK(*decoded == *reference);
    }
  }
  if (!decoded) return 0;

  // The MAC covers the cookie name.
  FUZZ_CHECK(!store.Decode(other, value).has_value());

  auto reencoded = store.Encode(name, *decoded);
  if (!reencoded) {
    // Escaping can make the re-encoding longer than a cookie may be; nothing else may fail.
    FUZZ_CHECK(reencoded.error().text().find("too long") != std::string::npos);
    return 0;
  }
  auto again = store.Decode(name, *reencoded);
  FUZZ_CHECK(again && *again == *decoded);
  (void)sessions::FormatValues(*decoded);
  return 0;
}
