// Object keeps keys unique so its sorted output never repeats a member.
#include "json/value.h"

namespace corvane::json {

Object::Object(std::initializer_list<std::pair<std::string, Value>> members) {
  for (const auto& [key, value] : members) Set(key, value);
}

Object& Object::Set(std::string key, Value value) {
  for (auto& member : members_) {
    if (member.first == key) {
      member.second = std::move(value);
      return *this;
    }
  }
  members_.emplace_back(std::move(key), std::move(value));
  return *this;
}

}  // namespace corvane::json
