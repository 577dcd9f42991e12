// The origin rule: reduction to scheme, host and port, case-insensitive comparison with the
// configured origins as written, and the two failure texts.
#include "webauthn/origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::webauthn {
namespace {

constexpr const char* kOk = "";
constexpr const char* kDecode = "Error decoding clientData origin as URL";
constexpr const char* kNoMatch = "Error validating origin";

TEST(VerifyOrigin, ReducesComparesAndFailsWithTheSystemTexts) {
  const std::vector<std::string> example{"https://example.org"};
  const struct {
    const char* name;
    const char* origin;
    std::vector<std::string> configured;
    // Use the named constants in this column: the loop compares the pointer with kDecode to choose
    // the expected kind.
    const char* error;
  } kCases[] = {
      {"exact", "https://example.org", example, kOk},
      {"letter case differs", "https://EXAMPLE.org", example, kOk},
      {"configured in upper case", "https://example.org", {"HTTPS://Example.Org"}, kOk},
      {"path, query and fragment dropped", "https://example.org/login?next=%2F#x", example, kOk},
      {"user information dropped", "https://user:pw@example.org", example, kOk},
      {"trailing slash dropped from the client origin", "https://example.org/", example, kOk},
      {"second configured origin",
       "http://localhost:5000",
       {"https://example.org", "http://localhost:5000"},
       kOk},
      {"port kept", "https://example.org:8443", example, kNoMatch},
      {"port matches when configured",
       "https://example.org:8443",
       {"https://example.org:8443"},
       kOk},
      {"default port is not implied", "https://example.org:443", example, kNoMatch},
      {"configured with a trailing slash never matches",
       "https://example.org",
       {"https://example.org/"},
       kNoMatch},
      {"configured with a path never matches",
       "https://example.org/app",
       {"https://example.org/app"},
       kNoMatch},
      {"other scheme", "http://example.org", example, kNoMatch},
      {"sub-domain", "https://login.example.org", example, kNoMatch},
      {"suffix trick", "https://example.org.evil.com", example, kNoMatch},
      {"nothing configured", "https://example.org", {}, kNoMatch},
      {"IPv6 literal", "http://[::1]:8080", {"http://[::1]:8080"}, kOk},
      {"android origin used unchanged",
       "android:apk-key-hash:pNiP5iKyQ8JwgGOaKA1zGPUPJIS",
       {"android:apk-key-hash:pNiP5iKyQ8JwgGOaKA1zGPUPJIS"},
       kOk},
      {"android origin differs", "android:apk-key-hash:pNiP5iKyQ8JwgGOaKA1zGPUPJIS", example,
       kNoMatch},
      // Would not be a URI at all (a space), but is compared as written.
      {"android origin with a blank",
       "android:apk-key-hash:a b",
       {"android:apk-key-hash:a b"},
       kOk},
      {"no scheme", "example.org", example, kDecode},
      {"no host", "https://", example, kDecode},
      {"no authority", "https:example.org", example, kDecode},
      {"mailto has no host", "mailto:user@example.org", example, kDecode},
      {"empty", "", example, kDecode},
      {"control character", "https://example.org\n", example, kDecode},
      {"bad percent escape", "https://exa%2mple.org", example, kDecode},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto status = VerifyOrigin(c.origin, c.configured);
    // A row with an empty error text expects success; the checks on error() below do not apply to
    // it.
    if (std::string(c.error).empty()) {
      // The streamed error() is evaluated on failure alone, so a successful status is never asked
      // for an error.
      EXPECT_TRUE(status.has_value()) << status.error().text();
      continue;
    }
    // ASSERT, since the next lines read error(), which requires a failed status.
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().text(), c.error);
    // Text that cannot be read as a URL with a host is malformed; a readable origin that equals no
    // configured entry is a mismatch.
    EXPECT_EQ(status.error().kind,
              c.error == kDecode ? ErrorKind::kMalformed : ErrorKind::kMismatch);
  }
}

}  // namespace
}  // namespace corvane::webauthn
