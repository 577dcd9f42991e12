// Header names are compared in canonical form, so lookups are case-insensitive on the wire.
#include "http/headers.h"

#include <algorithm>

#include "common/ascii.h"

namespace corvane::http {
namespace {

// Header fields sit in one vector in the order they were added, and each lookup is a linear scan
// with plain string equality. That works because names go through CanonicalHeaderKey both when
// stored and when searched for. Get skips building the key when IsCanonical finds that the name
// would come out unchanged, so the two functions must agree: a wrong true would miss fields, a
// needless false only costs the slower path.
bool IsCanonical(std::string_view name) {
  bool upper = true;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return true;  // left as is
    if (upper && c >= 'a' && c <= 'z') return false;
    if (!upper && c >= 'A' && c <= 'Z') return false;
    upper = c == '-';
  }
  return true;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // All bytes are checked before a letter changes, so a bad byte at the end still leaves the name
  // untouched.
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "x-REQUEST-id" becomes "X-Request-Id".
    upper = c == '-';
  }
  return out;
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.push_back({CanonicalHeaderKey(name), std::string(value)});
}

void Headers::Set(std::string_view name, std::string_view value) {
  std::string key = CanonicalHeaderKey(name);
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const HeaderField& f) { return f.name == key; });
  if (first == fields_.end()) {
    fields_.push_back({std::move(key), std::string(value)});
    return;
  }
  first->value = std::string(value);
  fields_.erase(
      std::remove_if(first + 1, fields_.end(), [&](const HeaderField& f) { return f.name == key; }),
      fields_.end());
}

void Headers::Del(std::string_view name) {
  std::string key = CanonicalHeaderKey(name);
  std::erase_if(fields_, [&](const HeaderField& f) { return f.name == key; });
}

// The view points into fields_, so a later Add, Set or Del may leave it dangling.
std::optional<std::string_view> Headers::Get(std::string_view name) const {
  // Hot path (/auth): avoid building the canonical key when the caller already has it.
  if (IsCanonical(name)) {
    for (const auto& f : fields_) {
      if (f.name == name) return f.value;
    }
    return std::nullopt;
  }
  std::string key = CanonicalHeaderKey(name);
  for (const auto& f : fields_) {
    if (f.name == key) return f.value;
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::string key = CanonicalHeaderKey(name);
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (f.name == key) out.push_back(f.value);
  }
  return out;
}

}  // namespace corvane::http
