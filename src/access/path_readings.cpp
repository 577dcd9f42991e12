// Reading a forwarded path the ways the servers behind a proxy read it.
#include "access/path_readings.h"

#include <algorithm>
#include <array>

#include "common/ascii.h"

namespace corvane::access {
namespace {

bool IsDotSegment(std::string_view segment) { return segment == "." || segment == ".."; }

// An invalid escape ("%zz", a '%' at the end) stays as it came, as lenient servers keep it.
std::string Decoded(std::string_view path, bool keep_separators) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 &&
        HexValue(path[i + 2]) >= 0) {
      const char c = static_cast<char>(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      if (keep_separators && (c == '/' || c == '\\')) {
        out.append(path.substr(i, 3));
      } else {
        out += c;
      }
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

std::string CutAtNul(std::string_view path) { return std::string(path.substr(0, path.find('\0'))); }

std::string SlashForBackslash(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// "/a;x=1/b;y" reads as "/a/b": the parameters end at the segment's '/'.
std::string WithoutParameters(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool in_parameters = false;
  for (const char c : path) {
    if (c == '/') in_parameters = false;
    if (c == ';') in_parameters = true;
    if (!in_parameters) out += c;
  }
  return out;
}

std::string MergedSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// RFC 3986 section 5.2.4 on a path: "." dropped, ".." takes the segment before it (an empty
// one too), and a trailing "." or ".." leaves the path ending in '/'.
std::string DotsResolved(std::string_view path) {
  const bool rooted = path.starts_with('/');
  if (rooted) path.remove_prefix(1);
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string_view segment =
        path.substr(start, last ? std::string_view::npos : end - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out.append(kept[i]);
  }
  return out;
}

bool HasDotSegment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (IsDotSegment(segment)) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

using Step = std::string (*)(std::string_view);

struct PathStep {
  bool (*applies)(std::string_view);
  Step apply;
};

// The order matters: each server decodes before it looks at separators, and resolves ".."
// last, once the segments are what it will route on.
const std::array<PathStep, 5> kSteps = {{
    {[](std::string_view p) { return p.find('\0') != std::string_view::npos; }, CutAtNul},
    {[](std::string_view p) { return p.find('\\') != std::string_view::npos; }, SlashForBackslash},
    {[](std::string_view p) { return p.find(';') != std::string_view::npos; }, WithoutParameters},
    {[](std::string_view p) { return p.find("//") != std::string_view::npos; }, MergedSlashes},
    {HasDotSegment, DotsResolved},
}};

void Vary(std::size_t step, std::string_view path,
          const std::function<void(std::string_view)>& visit) {
  if (step == kSteps.size()) {
    visit(path);
    return;
  }
  Vary(step + 1, path, visit);
  if (kSteps[step].applies(path)) {
    const std::string changed = kSteps[step].apply(path);
    Vary(step + 1, changed, visit);
  }
}

}  // namespace

bool HasOneReading(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '%' || c == '\\' || c == ';') return false;
    if (c != '/') continue;
    const std::string_view rest = path.substr(i + 1);
    if (rest.starts_with('/')) return false;
    if (rest.starts_with('.') && IsDotSegment(rest.substr(0, rest.find('/')))) return false;
  }
  // A relative path's first segment has no '/' before it.
  return !IsDotSegment(path.substr(0, path.find('/')));
}

bool ForEachReading(std::string_view path, const std::function<void(std::string_view)>& visit) {
  if (HasOneReading(path)) {
    visit(path);
    return true;
  }
  if (path.size() > kMaxReadablePath) return false;
  // Each decoding once: "%2F" kept, then everything decoded, then decoded again for a server
  // that unescapes twice ("%252e" is "." to it).
  const std::string keeping_separators = Decoded(path, true);
  const std::string once = Decoded(path, false);
  const std::string twice = Decoded(once, false);
  Vary(0, path, visit);
  if (keeping_separators != path) Vary(0, keeping_separators, visit);
  if (once != keeping_separators) Vary(0, once, visit);
  if (twice != once) Vary(0, twice, visit);
  return true;
}

std::vector<std::string> DistinctReadings(std::string_view path) {
  std::vector<std::string> readings;
  ForEachReading(path, [&](std::string_view reading) { readings.emplace_back(reading); });
  std::sort(readings.begin(), readings.end());
  readings.erase(std::unique(readings.begin(), readings.end()), readings.end());
  return readings;
}

}  // namespace corvane::access
