// Renderings of values in the handlers' log lines: records with their member names, maps
// as map[key:value ...] in key order, lists as [a b c], null as <nil>.
#pragma once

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

// The header map as the server holds it, less the entries that carry credentials:
// map[Accept:[*/*] User-Agent:[curl/8.0]].
std::string FormatHeadersWithoutCredentials(const http::Headers& headers);

}  // namespace corvane::handlers
