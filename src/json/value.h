// A JSON value tree for responses: maps are written sorted by key, records in declaration
// order; byte lists, points in time and absent values have their fixed JSON forms.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::json {

class Value;

// A map from text keys: unique keys, written in ascending byte order of key.
class Object {
 public:
  Object() = default;
  Object(std::initializer_list<std::pair<std::string, Value>> members);

  // Replaces the value of an existing key.
  Object& Set(std::string key, Value value);
  const std::vector<std::pair<std::string, Value>>& members() const { return members_; }

 private:
  std::vector<std::pair<std::string, Value>> members_;
};

// A record: members written in the order given, under their JSON names.
struct Record {
  std::vector<std::pair<std::string, Value>> members;
};

using Array = std::vector<Value>;

// Written as standard base64 with padding.
struct Bytes {
  std::vector<std::uint8_t> data;
};

// Written as RFC 3339 with the fraction as needed and the zone's offset ("Z" for UTC).
// Whole seconds and the fraction apart, so every year 0000..9999 is representable.
struct Time {
  std::chrono::sys_seconds instant;
  std::uint32_t nanoseconds = 0;  // 0..999999999
  std::chrono::seconds utc_offset{0};
};

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Bytes, Time,
                               Array, Object, Record>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(std::int64_t{i}) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(Time t) : v_(t) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  Value(Record r) : v_(std::move(r)) {}

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

}  // namespace corvane::json
