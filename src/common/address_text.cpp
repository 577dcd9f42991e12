// The refusal rules for address texts, on code points after a full UTF-8 check.
#include "common/address_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace corvane {
namespace {

constexpr bool IsControl(std::uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The White_Space property of the Unicode Character Database (PropList.txt).
constexpr bool IsWhiteSpace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::optional<AddressFault> FindAddressFault(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  bool control = false, space_at_end = false;
  std::uint32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = Utf8Sequence(s + i, text.size() - i, cp);
    if (len == 0) return AddressFault::kMalformedUtf8;
    control = control || IsControl(cp);
    if (IsWhiteSpace(cp) && (i == 0 || i + len == text.size())) space_at_end = true;
    i += len;
  }
  if (control) return AddressFault::kControlCharacter;
  if (space_at_end) return AddressFault::kSurroundingSpace;
  return std::nullopt;
}

}  // namespace corvane
