// Collected client data from its JSON bytes, read with nlohmann/json in strict mode.
#include "webauthn/client_data.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace corvane::webauthn {
namespace {

using nlohmann::json;

std::unexpected<Error> Malformed(const std::string& what) {
  return Fail("client data: " + what, ErrorKind::kMalformed);
}

// The member, or nullptr when it is absent or null.
const json* Member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// `label` names the member in errors ("tokenBinding.status" for a nested one).
Result<std::optional<std::string>> OptionalString(const json& object, const char* name,
                                                  const char* label) {
  const json* member = Member(object, name);
  if (member == nullptr) return std::optional<std::string>();
  if (!member->is_string()) return Malformed(std::string("\"") + label + "\" is not a string");
  return std::optional<std::string>(member->get<std::string>());
}

Result<std::string> RequiredString(const json& object, const char* name) {
  auto value = OptionalString(object, name, name);
  if (!value) return std::unexpected(value.error());
  if (!value->has_value()) return Malformed(std::string("\"") + name + "\" is missing");
  return std::move(**value);
}

}  // namespace

Result<CollectedClientData> CollectedClientData::Parse(std::span<const std::uint8_t> bytes) {
  // nlohmann/json takes a NUL byte for the end of its input, so whatever followed one would pass
  // unread; JSON has no place for a raw NUL anywhere.
  if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) {
    return Malformed("NUL byte in the JSON");
  }
  json doc;
  try {
    // Strict: the whole input must be one JSON value (trailing white space only), no comments.
    doc = json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
  } catch (const json::exception& e) {
    return Fail(e.what(), ErrorKind::kMalformed);
  }
  if (!doc.is_object()) return Malformed("not a JSON object");

  CollectedClientData out;
  out.raw.assign(bytes.begin(), bytes.end());
  auto type = RequiredString(doc, "type");
  if (!type) return std::unexpected(type.error());
  auto challenge = RequiredString(doc, "challenge");
  if (!challenge) return std::unexpected(challenge.error());
  auto origin = RequiredString(doc, "origin");
  if (!origin) return std::unexpected(origin.error());
  auto top_origin = OptionalString(doc, "topOrigin", "topOrigin");
  if (!top_origin) return std::unexpected(top_origin.error());
  out.type = std::move(*type);
  out.challenge = std::move(*challenge);
  out.origin = std::move(*origin);
  out.top_origin = std::move(*top_origin);

  if (const json* cross = Member(doc, "crossOrigin"); cross != nullptr) {
    if (!cross->is_boolean()) return Malformed("\"crossOrigin\" is not a boolean");
    out.cross_origin = cross->get<bool>();
  }
  if (const json* binding = Member(doc, "tokenBinding"); binding != nullptr) {
    if (!binding->is_object()) return Malformed("\"tokenBinding\" is not an object");
    auto status = OptionalString(*binding, "status", "tokenBinding.status");
    if (!status) return std::unexpected(status.error());
    auto id = OptionalString(*binding, "id", "tokenBinding.id");
    if (!id) return std::unexpected(id.error());
    out.token_binding = TokenBinding{std::move(*status), std::move(*id)};
  }
  return out;
}

}  // namespace corvane::webauthn
