// The precondition headers read as RFC 9110 section 13 describes them.
#include "http/conditional_request.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "http/http_date.h"

namespace corvane::http {
namespace {

// The members of a comma-separated list header, over all its fields, empty ones dropped.
// Commas inside an entity tag's quotes do not split it.
std::vector<std::string_view> ListMembers(const Headers& headers, std::string_view name) {
  std::vector<std::string_view> members;
  for (std::string_view value : headers.Values(name)) {
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] == '"') quoted = !quoted;
      if (i < value.size() && (quoted || value[i] != ',')) continue;
      const std::string_view member = TrimOws(value.substr(start, i - start));
      if (!member.empty()) members.push_back(member);
      start = i + 1;
    }
  }
  return members;
}

bool HasStar(const std::vector<std::string_view>& members) {
  return std::find(members.begin(), members.end(), "*") != members.end();
}

std::optional<std::int64_t> DateHeaderSeconds(const Headers& headers, std::string_view name) {
  const auto value = headers.Get(name);
  if (!value) return std::nullopt;
  const auto date = ParseHTTPDate(*value);
  if (!date) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
}

bool IsGetOrHead(const Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

}  // namespace

Precondition EvaluatePreconditions(const Request& request, std::int64_t mtime) {
  const auto if_match = ListMembers(request.headers, "If-Match");
  if (!if_match.empty()) {
    if (!HasStar(if_match)) return Precondition::kFailed;
  } else if (mtime > 0) {
    const auto since = DateHeaderSeconds(request.headers, "If-Unmodified-Since");
    if (since && mtime > *since) return Precondition::kFailed;
  }
  const auto if_none_match = ListMembers(request.headers, "If-None-Match");
  if (!if_none_match.empty()) {
    if (HasStar(if_none_match)) {
      return IsGetOrHead(request) ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (NotModifiedSince(request, mtime)) {
    return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

bool NotModifiedSince(const Request& request, std::int64_t mtime) {
  if (mtime <= 0 || !IsGetOrHead(request)) return false;
  const auto since = DateHeaderSeconds(request.headers, "If-Modified-Since");
  return since && mtime <= *since;
}

// A date matches only when it equals the modification time exactly; an entity tag, which
// never parses as a date, never matches. Unlike the other date preconditions, a validator
// that does not parse is a failed condition (send the whole file), not an absent one.
bool RangeConditionHolds(const Request& request, std::int64_t mtime) {
  const auto value = request.headers.Get("If-Range");
  if (!value) return true;
  if (mtime <= 0) return false;
  const auto date = ParseHTTPDate(*value);
  return date &&
         std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count() == mtime;
}

}  // namespace corvane::http
