// Client data JSON and the origin rule behind it: whatever parses keeps its bytes and is one
// JSON text, the checks pass only for the expected type and challenge, and an origin's URI
// parse reassembles to it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "utf8.h"
#include "webauthn/ceremony_checks.h"
#include "webauthn/client_data.h"
#include "webauthn/origin.h"
#include "webauthn/uri.h"

namespace {

namespace webauthn = corvane::webauthn;

constexpr std::string_view kChallenge = "AMMPt4UxxGTStncdq417YDwBFi8vpIa-pw8oOuVW4TA";

// RFC 3986 section 5.3: components as written put back together.
std::string Recompose(const webauthn::Uri& uri) {
  std::string out;
  if (uri.scheme) out += *uri.scheme + ":";
  if (uri.host) {
    out += "//";
    if (uri.userinfo) out += *uri.userinfo + "@";
    out += *uri.host;
    if (uri.port) out += ":" + *uri.port;
  }
  out += uri.path;
  if (uri.query) out += "?" + *uri.query;
  if (uri.fragment) out += "#" + *uri.fragment;
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The URI parser splits without changing a byte; the origin rule ignores ASCII case, and
// whether an origin is malformed does not depend on what is configured.
void CheckOrigin(std::string_view origin) {
  if (auto uri = webauthn::ParseUriReference(origin)) FUZZ_CHECK(Recompose(*uri) == origin);

  const std::vector<std::string> configured{"https://example.org", "http://localhost:8080",
                                            "android:apk-key-hash:abc"};
  std::vector<std::string> shouted;
  for (const auto& entry : configured) shouted.push_back(Upper(entry));
  const auto plain = webauthn::VerifyOrigin(origin, configured);
  const auto loud = webauthn::VerifyOrigin(origin, shouted);
  const auto none = webauthn::VerifyOrigin(origin, {});
  FUZZ_CHECK(plain.has_value() == loud.has_value());
  FUZZ_CHECK(!none.has_value());
  if (!plain) FUZZ_CHECK(plain.error().kind == none.error().kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  CheckOrigin(std::string_view(reinterpret_cast<const char*>(data), size));

  auto client_data = webauthn::CollectedClientData::Parse(input);
  if (!client_data) {
    FUZZ_CHECK(client_data.error().kind == corvane::ErrorKind::kMalformed);
    return 0;
  }
  FUZZ_CHECK(client_data->raw == std::vector<std::uint8_t>(input.begin(), input.end()));
  // One JSON text to the last byte: valid UTF-8 and no raw NUL, which JSON has no place for.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(text.find('\0') == std::string_view::npos && IsValidUtf8(text));
  CheckOrigin(client_data->origin);

  const std::vector<std::string> origins{"https://example.org"};
  if (webauthn::VerifyClientData(*client_data, "webauthn.create", kChallenge, origins)) {
    FUZZ_CHECK(client_data->type == "webauthn.create");
    FUZZ_CHECK(client_data->challenge == kChallenge);
    FUZZ_CHECK(webauthn::VerifyOrigin(client_data->origin, origins).has_value());
  }
  return 0;
}
