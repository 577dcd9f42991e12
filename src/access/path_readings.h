// The paths an application behind the proxy may take a forwarded path for. The proxies hand
// the application the path as the client wrote it, and servers and frameworks differ in what
// they do with it next: one decodes every escape, one keeps "%2F", one resolves "..", one
// routes "/admin/../public" under "/admin/", one drops ";jsessionid=..." or reads "\" as "/".
// A rule judged on one reading while the application acts on another is a rule bypassed, so
// the rules judge every reading a path has.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::access {

// Whether the path is its only reading: no '%', '\', ';', doubled '/' or "." or ".." segment.
// Nearly every forwarded path is, and then it is judged as it came.
bool HasOneReading(std::string_view path);

// Longer paths with several readings are not read: the work grows with the length, no proxy
// forwards a request line this long by default (nginx answers 414 beyond 8 KiB), and a path
// that long which an application really uses can be spelled plainly.
inline constexpr std::size_t kMaxReadablePath = 4096;

// Calls `visit` with every reading of `path` (its query already removed), the path as it came
// first; a reading may come more than once. Each reading is one choice per step, in the order
// servers take them: percent-decoding (none, all but the separators %2F and %5C, all, all
// twice), then cutting at a decoded NUL, '\' read as '/', ";" parameters dropped from each
// segment, doubled '/' merged, "." and ".." resolved. A step that would change nothing is not
// varied, so a path with one odd feature has two or three readings, and none has more than
// 4 * 2^5. False, with nothing visited, when the path has several readings and is longer than
// kMaxReadablePath.
bool ForEachReading(std::string_view path, const std::function<void(std::string_view)>& visit);

// The distinct readings, sorted; for tests and the log. Empty when the path is not read.
std::vector<std::string> DistinctReadings(std::string_view path);

}  // namespace corvane::access
