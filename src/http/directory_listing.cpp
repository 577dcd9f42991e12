// Reads a directory's entries and writes them as an HTML list of relative links.
#include "http/directory_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "common/unique_fd.h"
#include "http/url.h"

namespace corvane::http {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&#34;"); break;
      case '\'': out.append("&#39;"); break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The names as shown, a directory's with "/" appended.
std::optional<std::vector<std::string>> EntryNames(int dir_fd) {
  // A DIR stream owns its descriptor; the caller keeps its own.
  UniqueFd own(::dup(dir_fd));
  if (!own) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own.get()));
  if (!dir) return std::nullopt;
  own.release();
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return std::nullopt;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string shown(name);
    // Symbolic links are followed, so a link to a directory lists as one.
    struct stat entry_stat;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &entry_stat, 0) == 0 &&
        S_ISDIR(entry_stat.st_mode)) {
      shown.push_back('/');
    }
    names.push_back(std::move(shown));
  }
  // std::string compares as unsigned bytes, which is the order promised.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::optional<std::string> ListDirectory(int dir_fd, std::string_view path) {
  const auto names = EntryNames(dir_fd);
  if (!names) return std::nullopt;

  std::string title(path);
  if (title.back() != '/') title.push_back('/');
  title = HtmlEscape(title);
  std::string body;
  body.append("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Index of ")
      .append(title)
      .append("</title>\n</head>\n<body>\n<h1>Index of ")
      .append(title)
      .append("</h1>\n<ul>\n");
  for (const std::string& shown : *names) {
    const bool is_dir = shown.back() == '/';
    std::string href =
        EscapeSegment(is_dir ? std::string_view(shown).substr(0, shown.size() - 1) : shown);
    if (is_dir) href.push_back('/');
    body.append("<li><a href=\"")
        .append(HtmlEscape(href))
        .append("\">")
        .append(HtmlEscape(shown))
        .append("</a></li>\n");
  }
  body.append("</ul>\n</body>\n</html>\n");
  return body;
}

}  // namespace corvane::http
