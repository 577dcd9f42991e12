// Only this service writes the payload, and the reader accepts exactly what the writer
// produces, so a value's kind can never change on the way through a cookie.
#include "sessions/session_value.h"

#include <nlohmann/json.hpp>

#include "json/writer.h"

namespace corvane::sessions {

Result<std::string> SerializeValues(const SessionValues& values) {
  json::Object object;
  for (const auto& [key, value] : values) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            object.Set(key, json::Value());
          } else {
            object.Set(key, json::Value(v));
          }
        },
        value);
  }
  return json::Marshal(json::Value(std::move(object)));
}

Result<SessionValues> DeserializeValues(std::string_view payload) {
  // The payload is at most a few kilobytes (the cookie limit), so nesting cannot run deep.
  // nlohmann/json takes a NUL byte for the end of its input, so whatever followed one would pass
  // unread; JSON has no place for a raw NUL anywhere.
  if (payload.find('\0') != std::string_view::npos) {
    return Fail("payload is not valid JSON", ErrorKind::kMalformed);
  }
  nlohmann::json doc = nlohmann::json::parse(payload.begin(), payload.end(), nullptr,
                                             /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail("payload is not valid JSON", ErrorKind::kMalformed);
  if (!doc.is_object()) return Fail("payload is not a JSON object", ErrorKind::kMalformed);
  SessionValues values;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    if (v.is_null()) {
      values.insert_or_assign(it.key(), nullptr);
    } else if (v.is_boolean()) {
      values.insert_or_assign(it.key(), v.get<bool>());
    } else if (v.is_number_integer() && !v.is_number_unsigned()) {
      values.insert_or_assign(it.key(), v.get<std::int64_t>());
    } else if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) {
        return Fail("payload value of \"" + it.key() + "\" is out of range", ErrorKind::kMalformed);
      }
      values.insert_or_assign(it.key(), static_cast<std::int64_t>(u));
    } else if (v.is_string()) {
      values.insert_or_assign(it.key(), v.get<std::string>());
    } else {
      return Fail("payload value of \"" + it.key() + "\" has an unsupported type",
                  ErrorKind::kMalformed);
    }
  }
  return values;
}

std::string FormatValues(const SessionValues& values) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out.push_back(' ');
    first = false;
    out += key;
    out.push_back(':');
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            out += "<nil>";
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out += std::to_string(v);
          } else {
            out += v;
          }
        },
        value);
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane::sessions
