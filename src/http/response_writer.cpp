// Response framing: one head buffer per response, body (and any file body) written after it
// unchanged.
#include "http/response_writer.h"

#include <charconv>
#include <cstdint>

#include "common/ascii.h"

#include "http/file_body.h"
#include "http/status_text.h"

namespace corvane::http {
namespace {

// Taking the byte as unsigned keeps 0x80 and above, such as UTF-8 text, out of the below-0x20
// range, so those bytes pass through as they are.
constexpr bool IsRewrittenInValue(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Replaces one byte with one space, so the length stays the same: "a\r\nb" goes out as "a", two
// spaces, "b", still on one line.
void AppendSafeValue(std::string& out, std::string_view value) {
  for (unsigned char c : value) {
    out.push_back(IsRewrittenInValue(c) ? ' ' : static_cast<char>(c));
  }
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  AppendSafeValue(out, value);
  out.append("\r\n");
}

}  // namespace

bool HeaderValueArrivesUnchanged(std::string_view value) {
  if (!value.empty() && (IsOws(value.front()) || IsOws(value.back()))) return false;
  for (unsigned char c : value) {
    if (IsRewrittenInValue(c)) return false;
  }
  return true;
}

bool StatusAllowsBody(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

std::string SerializeHead(const Response& response, const WireOptions& options) {
  std::string out;
  out.reserve(256);
  int status = response.status;
  // Keeps the code at exactly three digits, which the fixed-size buffer and the three-byte append
  // below rely on: 42 or 1000 goes out as 500.
  if (status < 100 || status > 999) status = 500;
  char code[4];
  std::to_chars(code, code + 3, status);
  code[3] = '\0';
  out.append("HTTP/1.1 ");
  out.append(code, 3);
  out.push_back(' ');
  out.append(StatusText(status));
  out.append("\r\n");

  bool has_date = false;
  for (const auto& field : response.headers.fields()) {
    if (!IsToken(field.name)) continue;
    // Framing is ours alone: a handler's Content-Length, Transfer-Encoding or Connection
    // could desynchronise the stream.
    if (field.name == "Content-Length" || field.name == "Transfer-Encoding" ||
        field.name == "Connection") {
      continue;
    }
    if (field.name == "Date") has_date = true;
    AppendField(out, field.name, field.value);
  }
  if (!has_date && !options.date.empty()) AppendField(out, "Date", options.date);
  // The length is written for a HEAD request too, since head_request is not consulted here; ToWire
  // is what withholds the body. A 10-byte body with 90 file bytes remaining announces 100.
  if (StatusAllowsBody(status)) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char len[24];
    const std::uint64_t length =
        response.body.size() + (response.file_body ? response.file_body->remaining() : 0);
    auto r = std::to_chars(len, len + sizeof len, length);
    AppendField(out, "Content-Length",
                std::string_view(len, static_cast<std::size_t>(r.ptr - len)));
  }
  // HTTP/1.1 connections persist by default, so a kept-alive 1.1 answer carries no Connection
  // field.
  if (!options.keep_alive) {
    AppendField(out, "Connection", "close");
  } else if (options.http10_request) {
    AppendField(out, "Connection", "keep-alive");
  }
  out.append("\r\n");
  return out;
}

}  // namespace corvane::http
