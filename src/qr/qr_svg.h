// A QR code of a short text as a self-contained SVG document, for sign-in links that a phone
// reads off the administrator's screen.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace corvane::qr {

// Byte mode, error correction M, the smallest version that holds `text`, a quiet zone of four
// modules. One <path> of unit squares in a viewBox of modules, so it scales without blur.
// Fails (kMalformed) for a text too long for any version, or one with a NUL byte.
Result<std::string> QRCodeSVG(std::string_view text);

}  // namespace corvane::qr
