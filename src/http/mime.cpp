// The built-in extension table. Text types carry an explicit UTF-8 charset so browsers
// never guess one; binary types carry none.
#include "http/mime.h"

#include <array>

#include "common/ascii.h"

namespace corvane::http {
namespace {

// A file name is mapped to a content type in two steps: ExtensionOf cuts the extension from the
// last path element, and TypeByExtension lower-cases it in a stack buffer and scans a constant
// table for an exact match. Nothing is allocated. The returned type views a string literal and
// outlives the call, while the extension is a view into the caller's name.
struct Entry {
  std::string_view extension;  // lower case, with the dot
  std::string_view type;
};

// Input is lowered but the table is not, so an entry with a capital letter would never match. An
// entry longer than kMaxExtension would be refused before the scan.
constexpr std::array kTable = {
    Entry{".html", "text/html; charset=utf-8"},
    Entry{".htm", "text/html; charset=utf-8"},
    Entry{".css", "text/css; charset=utf-8"},
    Entry{".js", "text/javascript; charset=utf-8"},
    Entry{".mjs", "text/javascript; charset=utf-8"},
    Entry{".json", "application/json"},
    Entry{".map", "application/json"},
    Entry{".webmanifest", "application/manifest+json"},
    Entry{".txt", "text/plain; charset=utf-8"},
    Entry{".md", "text/markdown; charset=utf-8"},
    Entry{".csv", "text/csv; charset=utf-8"},
    Entry{".xml", "text/xml; charset=utf-8"},
    Entry{".svg", "image/svg+xml"},
    Entry{".png", "image/png"},
    Entry{".apng", "image/apng"},
    Entry{".gif", "image/gif"},
    Entry{".jpg", "image/jpeg"},
    Entry{".jpeg", "image/jpeg"},
    Entry{".webp", "image/webp"},
    Entry{".avif", "image/avif"},
    Entry{".bmp", "image/bmp"},
    Entry{".ico", "image/vnd.microsoft.icon"},
    Entry{".wasm", "application/wasm"},
    Entry{".pdf", "application/pdf"},
    Entry{".zip", "application/zip"},
    Entry{".gz", "application/gzip"},
    Entry{".woff", "font/woff"},
    Entry{".woff2", "font/woff2"},
    Entry{".ttf", "font/ttf"},
    Entry{".otf", "font/otf"},
    Entry{".mp3", "audio/mpeg"},
    Entry{".ogg", "audio/ogg"},
    Entry{".wav", "audio/wav"},
    Entry{".mp4", "video/mp4"},
    Entry{".webm", "video/webm"},
};

// Longer than every extension in the table, so longer input cannot match.
constexpr std::size_t kMaxExtension = 16;

}  // namespace

std::optional<std::string_view> TypeByExtension(std::string_view extension) {
  // The length tests keep front() off empty input and keep the loop below inside `lower`. A lone
  // "." is refused too.
  if (extension.size() < 2 || extension.size() > kMaxExtension || extension.front() != '.') {
    return std::nullopt;
  }
  char lower[kMaxExtension];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    lower[i] = AsciiLower(extension[i]);
  }
  // `lower` has no terminating NUL, so the length is passed along.
  const std::string_view key(lower, extension.size());
  for (const Entry& entry : kTable) {
    if (entry.extension == key) return entry.type;
  }
  return std::nullopt;
}

std::string_view ExtensionOf(std::string_view name) {
  const auto slash = name.rfind('/');
  // Dropping the directories first keeps their dots out: "v1.2/README" has no extension.
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // A leading dot counts as well, so ".profile" is returned whole; "name." yields just ".".
  return name.substr(dot);
}

}  // namespace corvane::http
