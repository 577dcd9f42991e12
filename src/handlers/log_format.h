// Renderings of values in the handlers' log lines: records with their member names, maps
// as map[key:value ...] in key order, lists as [a b c], null as <nil>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/headers.h"
#include "json/value.h"

namespace corvane::handlers {

// A document as "{publicKey:{rp:{name:Corvane id:localhost} ...}}"; texts unquoted.
std::string FormatDetailed(const json::Value& value);

// Bytes as their decimal values: [97 64 98].
std::string FormatBytes(const std::vector<std::uint8_t>& bytes);

// [a b c]
std::string FormatList(std::span<const std::string_view> items);

// The longest single value a log line carries. A request may hold a megabyte in one field,
// and several debug lines repeat it; beyond this the value is cut and its length noted.
inline constexpr std::size_t kMaxLoggedValue = 4096;

// Appends `value`, or its first kMaxLoggedValue bytes (backed off to a UTF-8 boundary)
// followed by "…[cut: 1048576 bytes]" with the value's whole length.
void AppendCut(std::string& out, std::string_view value);
// `value` as AppendCut writes it; a short one is moved through untouched.
std::string CutForLog(std::string value);

// Whether a header's value may be a protected application's secret: its name holds, in any
// letter case, token, key, secret, password, session, csrf or auth.
bool IsSecretHeaderName(std::string_view name);

// The header map as the server holds it, less the entries that carry credentials:
// map[Accept:[*/*] User-Agent:[curl/8.0]]. Secret-looking values read [redacted], the query
// of a forwarded URI reads ?[redacted], and every value is cut as AppendCut does.
std::string FormatHeadersWithoutCredentials(const http::Headers& headers);

}  // namespace corvane::handlers
