// One named cookie session as one request sees it, with type-tested reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/cookies.h"
#include "sessions/session_value.h"

namespace corvane::sessions {

struct CookieOptions {
  std::string Path = "/";
  std::string Domain;
  int MaxAge = 604800;  // 7 days
  bool Secure = false;
  bool HttpOnly = true;
  http::SameSite SameSite = http::SameSite::kLax;
};

struct CookieSession {
  std::string name;
  SessionValues values;
  CookieOptions options;  // this session's own copy

  // Absent when the key is missing, null, or holds another kind of value.
  std::optional<bool> GetBool(std::string_view key) const { return Get<bool>(key); }
  std::optional<std::int64_t> GetInt(std::string_view key) const { return Get<std::int64_t>(key); }
  std::optional<std::string> GetString(std::string_view key) const { return Get<std::string>(key); }

  void Set(std::string key, SessionValue value) { values.insert_or_assign(std::move(key), std::move(value)); }
  // Clearing keeps the key, with a null value.
  void SetNull(std::string key) { Set(std::move(key), nullptr); }

 private:
  template <typename T>
  std::optional<T> Get(std::string_view key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return std::nullopt;
  }
};

}  // namespace corvane::sessions
