// One named cookie session as one request sees it, read and written through typed keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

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

// A session key with the kind of value it holds: bool, std::int64_t or std::string. The keys
// each cookie holds are spelled once, in cookie_contents.h.
template <typename T>
struct SessionKey {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                std::is_same_v<T, std::string>);
  std::string_view name;
};

struct CookieSession {
  std::string name;
  SessionValues values;
  CookieOptions options;  // this session's own copy
  // The Unix second the request's cookie was signed at; absent when none was read.
  std::optional<std::int64_t> signed_at;

  // Null when the key is missing, null, or holds another kind of value. The value is lent,
  // not copied: it stays valid until that key is written again.
  template <typename T>
  const T* Find(SessionKey<T> key) const {
    auto it = values.find(key.name);
    return it == values.end() ? nullptr : std::get_if<T>(&it->second);
  }

  // A copy, for the kinds that copy without allocating; strings are only lent.
  template <typename T>
    requires(!std::is_same_v<T, std::string>)
  std::optional<T> Get(SessionKey<T> key) const {
    const T* value = Find(key);
    return value ? std::optional<T>(*value) : std::nullopt;
  }

  template <typename T>
  void Set(SessionKey<T> key, std::type_identity_t<T> value) {
    values.insert_or_assign(std::string(key.name), SessionValue(std::move(value)));
  }

  // Clearing keeps the key, with a null value.
  template <typename T>
  void Clear(SessionKey<T> key) {
    values.insert_or_assign(std::string(key.name), SessionValue(nullptr));
  }

  // Erasing drops the key, for a member that only some cookies carry.
  template <typename T>
  void Erase(SessionKey<T> key) {
    if (auto it = values.find(key.name); it != values.end()) values.erase(it);
  }
};

}  // namespace corvane::sessions
