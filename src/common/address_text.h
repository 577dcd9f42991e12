// Why an e-mail address text would be refused before it is stored: text that can show as,
// or reach a proxied application as, another person's address.
#pragma once

#include <optional>
#include <string_view>

namespace corvane {

enum class AddressFault {
  kMalformedUtf8,     // not well-formed UTF-8
  kControlCharacter,  // C0, DEL or C1 anywhere: invisible, and rewritten in header values
  kSurroundingSpace,  // Unicode White_Space first or last: trimmed by proxies, unseen by eyes
};

// The first fault found, in the order above; nullopt for an acceptable text (the empty text
// included: whether an address is required is the caller's rule).
std::optional<AddressFault> FindAddressFault(std::string_view text);

}  // namespace corvane
