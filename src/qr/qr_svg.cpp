// QRCodeSVG over libqrencode: the library lays out the modules, we write them as SVG.
#include "qr/qr_svg.h"

#include <qrencode.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/errno_text.h"

namespace corvane::qr {
namespace {

constexpr int kQuietZone = 4;

struct CodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using CodePtr = std::unique_ptr<QRcode, CodeFree>;

}  // namespace

Result<std::string> QRCodeSVG(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return Fail("qr: text holds a NUL byte", ErrorKind::kMalformed);
  }
  const std::string input(text);
  // Version 0: the smallest that fits. Case-sensitive byte mode, so the URL is kept as is.
  errno = 0;
  CodePtr code(QRcode_encodeString8bit(input.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    if (errno == ERANGE) return Fail("qr: text too long for a QR code", ErrorKind::kMalformed);
    return Fail("qr: " + LowercaseErrnoText(errno));
  }
  const int width = code->width;
  const std::string side = std::to_string(width + 2 * kQuietZone);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                    "\" shape-rendering=\"crispEdges\" role=\"img\">"
                    "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
  // Bit 0 of each byte is the module's colour (1 dark); the other bits are the library's notes.
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      if ((code->data[y * width + x] & 1) == 0) continue;
      svg += 'M';
      svg += std::to_string(x + kQuietZone);
      svg += ' ';
      svg += std::to_string(y + kQuietZone);
      svg += "h1v1h-1z";
    }
  }
  svg += "\"/></svg>\n";
  return svg;
}

}  // namespace corvane::qr
