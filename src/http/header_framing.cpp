// Searching resumes three bytes before where the last search stopped, so that an end split
// across two reads is still found.
#include "http/header_framing.h"

#include <algorithm>

namespace corvane::http {

HeaderFrame FrameHeaderBlock(std::string_view data, std::size_t limit, std::size_t searched) {
  HeaderFrame frame;
  while (data.substr(frame.start).starts_with("\r\n")) frame.start += 2;
  const std::string_view rest = data.substr(frame.start);

  const std::size_t from = searched > 3 ? searched - 3 : 0;
  const auto crlf = rest.find("\r\n\r\n", from);
  const auto lf = rest.find("\n\n", from);
  if (crlf != std::string_view::npos || lf != std::string_view::npos) {
    const std::size_t end = std::min(crlf == std::string_view::npos ? rest.size() : crlf + 2,
                                     lf == std::string_view::npos ? rest.size() : lf + 1);
    frame.framing = Framing::kComplete;
    frame.end = frame.start + end;
    return frame;
  }
  frame.framing = rest.size() > limit ? Framing::kTooLarge : Framing::kNeedMore;
  return frame;
}

}  // namespace corvane::http
