// An ordered header multimap with canonical names, shared by requests and responses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::http {

// "content-type" -> "Content-Type": first letter and every letter after '-' upper-case,
// the rest lower-case. A name holding a byte that is not a token character is left as is.
std::string CanonicalHeaderKey(std::string_view name);

struct HeaderField {
  std::string name;  // canonical
  std::string value;
};

class Headers {
 public:
  // Appends beside any existing field of that name.
  void Add(std::string_view name, std::string_view value);
  // Replaces every field of that name with one, keeping the position of the first.
  void Set(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  // The first value, if any.
  std::optional<std::string_view> Get(std::string_view name) const;
  // The first value, or the empty text.
  std::string_view GetOr(std::string_view name) const { return Get(name).value_or(""); }
  std::vector<std::string_view> Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  void Reserve(std::size_t fields) { fields_.reserve(fields); }
  const std::vector<HeaderField>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<HeaderField> fields_;
};

}  // namespace corvane::http
