// RFC 9112 lets a server reject each of these shapes; a gate in front of other
// applications should, because the proxy before it may have framed the request otherwise.
#include "http/request_guard.h"

#include "common/ascii.h"

namespace corvane::http {
namespace {

bool NameIs(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         EqualsIgnoreCase(line.substr(0, name.size()), name);
}

bool IsLoneChunked(std::string_view value) { return EqualsIgnoreCase(TrimOws(value), "chunked"); }

}  // namespace

Status CheckHeaderBlock(std::string_view block) {
  int content_lengths = 0;
  bool transfer_encoding = false;
  bool first = true;
  while (!block.empty()) {
    const auto end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      continue;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      return Fail("obsolete line folding in a header field", ErrorKind::kMalformed);
    }
    if (NameIs(line, "content-length")) {
      if (++content_lengths > 1) return Fail("more than one Content-Length", ErrorKind::kMalformed);
      if (line.find(',') != std::string_view::npos) {
        return Fail("Content-Length holds a list", ErrorKind::kMalformed);
      }
    } else if (NameIs(line, "transfer-encoding")) {
      // Only a lone "chunked" frames a request body; any other coding (or chunked applied
      // twice) leaves its length undetermined, so the request cannot be read safely.
      if (transfer_encoding) return Fail("more than one Transfer-Encoding", ErrorKind::kMalformed);
      transfer_encoding = true;
      if (!IsLoneChunked(line.substr(std::string_view("transfer-encoding:").size()))) {
        return Fail("Transfer-Encoding other than chunked", ErrorKind::kMalformed);
      }
    }
  }
  if (content_lengths > 0 && transfer_encoding) {
    return Fail("both Content-Length and Transfer-Encoding", ErrorKind::kMalformed);
  }
  return {};
}

}  // namespace corvane::http
