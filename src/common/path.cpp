// Purely lexical: no file system access, so the result is the same on every machine.
#include "common/path.h"

#include <vector>

namespace corvane {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t kept_dotdot = 0;  // leading ".." of an unrooted path that cannot be resolved
  std::size_t i = 0;
  while (i < path.size()) {
    const auto next = path.find('/', i);
    const auto element =
        path.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i);
    i = next == std::string_view::npos ? path.size() : next + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (parts.size() > kept_dotdot) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);
        ++kept_dotdot;
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

}  // namespace corvane
