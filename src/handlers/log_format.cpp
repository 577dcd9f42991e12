// Log renderings are for people reading a log; they are stable, never parsed back.
#include "handlers/log_format.h"

#include <algorithm>
#include <map>
#include <variant>

#include "crypto/base64.h"

namespace corvane::handlers {
namespace {

void Append(std::string& out, const json::Value& value) {
  const auto& v = value.storage();
  if (std::holds_alternative<std::nullptr_t>(v)) {
    out += "<nil>";
  } else if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (auto* i = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&v)) {
    out += std::to_string(*d);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    out += *s;
  } else if (auto* bytes = std::get_if<json::Bytes>(&v)) {
    out += crypto::EncodeBase64(bytes->data, crypto::Base64Alphabet::kStandard, crypto::Base64Padding::kPadded);
  } else if (std::holds_alternative<json::Time>(v)) {
    out += "<time>";
  } else if (auto* array = std::get_if<json::Array>(&v)) {
    out.push_back('[');
    for (std::size_t k = 0; k < array->size(); ++k) {
      if (k > 0) out.push_back(' ');
      Append(out, (*array)[k]);
    }
    out.push_back(']');
  } else if (auto* object = std::get_if<json::Object>(&v)) {
    std::vector<const std::pair<std::string, json::Value>*> sorted;
    for (const auto& m : object->members()) sorted.push_back(&m);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += "map[";
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      if (k > 0) out.push_back(' ');
      out += sorted[k]->first;
      out.push_back(':');
      Append(out, sorted[k]->second);
    }
    out.push_back(']');
  } else if (auto* record = std::get_if<json::Record>(&v)) {
    out.push_back('{');
    for (std::size_t k = 0; k < record->members.size(); ++k) {
      if (k > 0) out.push_back(' ');
      out += record->members[k].first;
      out.push_back(':');
      Append(out, record->members[k].second);
    }
    out.push_back('}');
  }
}

}  // namespace

std::string FormatDetailed(const json::Value& value) {
  std::string out;
  Append(out, value);
  return out;
}

std::string FormatBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k > 0) out.push_back(' ');
    out += std::to_string(bytes[k]);
  }
  out.push_back(']');
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out.push_back(' ');
    out += items[k];
  }
  out.push_back(']');
  return out;
}

std::string FormatHeadersWithoutCredentials(const http::Headers& headers) {
  std::map<std::string_view, std::vector<std::string_view>> grouped;
  for (const auto& field : headers.fields()) {
    if (field.name == "Cookie" || field.name == "Authorization" || field.name == "Proxy-Authorization") {
      continue;
    }
    grouped[field.name].push_back(field.value);
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : grouped) {
    if (!first) out.push_back(' ');
    first = false;
    out += name;
    out += ":[";
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k > 0) out.push_back(' ');
      out += values[k];
    }
    out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane::handlers
