// Request bodies of the begin and administration endpoints: the first JSON value of the
// body, members matched without regard to letter case, absent or null members left alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::handlers {

class JsonBody {
 public:
  // Empty bodies, malformed JSON and values other than an object or null fail. Whatever
  // follows the first complete value is not examined.
  static Result<JsonBody> Parse(std::string_view body);

  JsonBody(JsonBody&&) noexcept;
  JsonBody& operator=(JsonBody&&) noexcept;
  ~JsonBody();

  // Each fails when a matching member holds another JSON type; the last matching member in
  // document order wins.
  Status Text(std::string_view name, std::string& out) const;
  Status Bool(std::string_view name, bool& out) const;
  // An array of strings only; any other element fails the whole member.
  Status TextList(std::string_view name, std::optional<std::vector<std::string>>& out) const;

 private:
  struct Doc;
  explicit JsonBody(std::unique_ptr<Doc> doc);
  std::unique_ptr<Doc> doc_;
};

}  // namespace corvane::handlers
