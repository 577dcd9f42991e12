// nlohmann's stream reader stops after one value, which is exactly the rule we want; the
// ordered variant keeps document order so "last member wins" means what it says.
#include "handlers/request_body.h"

#include <nlohmann/json.hpp>

#include <sstream>

#include "common/ascii.h"

namespace corvane::handlers {
namespace {

std::unexpected<Error> TypeMismatch(std::string_view name) {
  return Fail("request body member \"" + std::string(name) + "\" has the wrong type",
              ErrorKind::kMalformed);
}

}  // namespace

// Kept out of the header so that files including it do not need the JSON library.
struct JsonBody::Doc {
  nlohmann::ordered_json value;  // an object, or null
};

JsonBody::JsonBody(std::unique_ptr<Doc> doc) : doc_(std::move(doc)) {}
// The moves and the destructor are defaulted here because destroying the unique_ptr needs the
// complete Doc, which the header only declares.
JsonBody::JsonBody(JsonBody&&) noexcept = default;
JsonBody& JsonBody::operator=(JsonBody&&) noexcept = default;
JsonBody::~JsonBody() = default;

Result<JsonBody> JsonBody::Parse(std::string_view body) {
  auto doc = std::make_unique<Doc>();
  try {
    // Extraction throws on empty or malformed text and stops after one value, so "{} x" is
    // accepted as an empty object.
    std::istringstream in{std::string(body)};
    in >> doc->value;
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("request body is not JSON: ") + e.what(), ErrorKind::kMalformed);
  }
  // A null body is kept and later behaves like an object without members.
  if (!doc->value.is_object() && !doc->value.is_null()) {
    return Fail("request body is not a JSON object", ErrorKind::kMalformed);
  }
  return JsonBody(std::move(doc));
}

// The walk goes on after a match, so later ones overwrite earlier ones: {"Name":"a","NAME":"b"}
// read as "name" gives "b", and a null after that would leave "b" in place. A wrong type stops the
// walk with an error, and the output may already hold an earlier match.
template <typename Assign>
static Status ForEachMatch(const nlohmann::ordered_json& object, std::string_view name,
                           Assign assign) {
  if (!object.is_object()) return {};
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!EqualsIgnoreCase(it.key(), name) || it.value().is_null()) continue;
    if (!assign(it.value())) return TypeMismatch(name);
  }
  return {};
}

Status JsonBody::Text(std::string_view name, std::string& out) const {
  return ForEachMatch(doc_->value, name, [&](const nlohmann::ordered_json& v) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  });
}

Status JsonBody::Bool(std::string_view name, bool& out) const {
  return ForEachMatch(doc_->value, name, [&](const nlohmann::ordered_json& v) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  });
}

Status JsonBody::TextList(std::string_view name,
                          std::optional<std::vector<std::string>>& out) const {
  return ForEachMatch(doc_->value, name, [&](const nlohmann::ordered_json& v) {
    if (!v.is_array()) return false;
    // Items are gathered aside and moved out only once all are strings, so a bad element never
    // leaves a partial list. An empty array yields a present but empty list, unlike an absent
    // member, which leaves the output untouched.
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& item : v) {
      if (!item.is_string()) return false;
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
    return true;
  });
}

}  // namespace corvane::handlers
