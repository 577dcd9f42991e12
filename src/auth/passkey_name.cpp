// The small built-in table of authenticator models: no metadata is fetched, so a model not
// listed here is simply shown by its creation date.
#include "auth/passkey_name.h"

#include <array>
#include <utility>

namespace corvane::auth {
namespace {

// Keys must be lower-case with hyphens, because the lookup compares them byte for byte with
// AAGUIDText's output. The count must equal the number of rows: a spare slot would hold an empty
// key, which equals the empty text of a wrong-length AAGUID.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kModels = {{
    {"ea9b8d66-4d01-1d21-3ce4-b6b48cb575d4", "Google Password Manager"},
    {"fbfc3007-154e-4ecc-8c0b-6e020557d7bd", "iCloud Keychain"},
    {"adce0002-35bc-c60a-648b-0b25f1f05503", "Chrome on Mac"},
    {"08987058-cadc-4b81-b6e1-30de50dcbe96", "Windows Hello"},
    {"9ddd1817-af5a-4672-a2b9-3e3dd95000a9", "Windows Hello"},
    {"6028b017-b1d4-4c02-b4b3-afcdafc96bb2", "Windows Hello"},
    {"bada5566-a7aa-401f-bd96-45619a55120d", "1Password"},
    {"d548826e-79b4-db40-a3d8-11116f7e8349", "Bitwarden"},
}};

}  // namespace

std::string AAGUIDText(std::span<const std::uint8_t> aaguid) {
  if (aaguid.size() != 16) return {};
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < aaguid.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, so 32 digits and 4 hyphens fill the 36 characters
    // reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[aaguid[i] >> 4]);
    text.push_back(kHex[aaguid[i] & 0x0f]);
  }
  return text;
}

std::optional<std::string_view> AuthenticatorModel(std::span<const std::uint8_t> aaguid) {
  // A wrong length yields "", which equals no key in the table and so ends in nullopt.
  const std::string text = AAGUIDText(aaguid);
  for (const auto& [known, model] : kModels) {
    if (known == text) return model;
  }
  return std::nullopt;
}

std::string DefaultPasskeyName(std::span<const std::uint8_t> aaguid,
                               std::chrono::sys_seconds created_at) {
  if (auto model = AuthenticatorModel(aaguid)) return std::string(*model);
  // floor, unlike a truncating cast, keeps a time before 1970 on its own day.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(created_at)};
  auto two = [](unsigned value) {
    // Right only for 0 to 99, which months and days satisfy: 5 gives "05".
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  };
  return "Passkey of " + std::to_string(static_cast<int>(day.year())) + "-" +
         two(static_cast<unsigned>(day.month())) + "-" + two(static_cast<unsigned>(day.day()));
}

}  // namespace corvane::auth
