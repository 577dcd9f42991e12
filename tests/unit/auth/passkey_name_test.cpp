// Default passkey names: a listed model by its AAGUID, else the UTC creation date.
#include "auth/passkey_name.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace corvane::auth {
namespace {

using namespace std::chrono;

// Checks the text form of an AAGUID and the default name a passkey gets from it, running each row
// of one table through both functions with the same creation time. Bytes lets the rows be written
// as plain hex literals, casting each int to a byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
  return bytes;
}

TEST(PasskeyName, ModelOrCreationDate) {
  // 2026-03-04 23:59:59 UTC: the date is the UTC one whatever the host's zone.
  const sys_seconds created = sys_days{2026y / 3 / 4} + 23h + 59min + 59s;
  // The text depends on length alone: 16 bytes are formatted even when no model matches, while 0
  // or 15 bytes give an empty text.
  const struct {
    const char* what;
    std::vector<std::uint8_t> aaguid;
    const char* text;
    const char* name;
  } cases[] = {
      {"a listed provider",
       Bytes({0xea, 0x9b, 0x8d, 0x66, 0x4d, 0x01, 0x1d, 0x21, 0x3c, 0xe4, 0xb6, 0xb4, 0x8c, 0xb5,
              0x75, 0xd4}),
       "ea9b8d66-4d01-1d21-3ce4-b6b48cb575d4", "Google Password Manager"},
      {"all zero: the authenticator does not say", std::vector<std::uint8_t>(16, 0),
       "00000000-0000-0000-0000-000000000000", "Passkey of 2026-03-04"},
      {"one bit away from a listed one",
       Bytes({0xea, 0x9b, 0x8d, 0x66, 0x4d, 0x01, 0x1d, 0x21, 0x3c, 0xe4, 0xb6, 0xb4, 0x8c, 0xb5,
              0x75, 0xd5}),
       "ea9b8d66-4d01-1d21-3ce4-b6b48cb575d5", "Passkey of 2026-03-04"},
      {"none stored", {}, "", "Passkey of 2026-03-04"},
      {"not 16 bytes", std::vector<std::uint8_t>(15, 0xea), "", "Passkey of 2026-03-04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AAGUIDText(c.aaguid), c.text);
    // At UTC+1 the creation time is already 00:59:59 on 2026-03-05, so a name built from local
    // time would show the wrong day there.
    EXPECT_EQ(DefaultPasskeyName(c.aaguid, created), c.name);
  }
}

}  // namespace
}  // namespace corvane::auth
