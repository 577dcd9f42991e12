// Log renderings are for people reading a log; they are stable, never parsed back.
#include "handlers/log_format.h"

#include <algorithm>
#include <variant>

#include "common/ascii.h"
#include "crypto/base64.h"

namespace corvane::handlers {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Whether `text` begins with `word` up to the case of ASCII letters.
constexpr bool StartsWithFolded(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && EqualsIgnoreCase(text.substr(0, word.size()), word);
}

// A proxy passes the protected request's own URI in these; its query may carry tokens.
bool IsForwardedUri(std::string_view name) {
  return EqualsIgnoreCase(name, "X-Original-Uri") || EqualsIgnoreCase(name, "X-Forwarded-Uri");
}

void AppendHeaderValue(std::string& out, const http::HeaderField& field) {
  // The name decides before the value is looked at, so a secret-looking header is redacted even if
  // it also held a URI.
  if (IsSecretHeaderName(field.name)) {
    out += kRedacted;
    return;
  }
  if (IsForwardedUri(field.name)) {
    // Without a '?', find returns npos and substr keeps the whole value. With one, "/app?token=x"
    // is written as "/app?[redacted]". The query is split off before the cut, so a long path is
    // shortened but the redaction mark still follows it.
    const std::size_t query = field.value.find('?');
    AppendCut(out, std::string_view(field.value).substr(0, query));
    if (query != std::string::npos) {
      out.push_back('?');
      out += kRedacted;
    }
    return;
  }
  AppendCut(out, field.value);
}

// Calls itself for the elements of arrays, objects and records, so its depth follows the
// document's nesting. Texts and object keys go through AppendCut one at a time; the limit applies
// to each value, not to the whole line.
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
    AppendCut(out, *s);
  } else if (auto* bytes = std::get_if<json::Bytes>(&v)) {
    // The cut applies to the base64 text, so the length noted is that of the text: 3072 bytes
    // encode to exactly 4096 characters and stay whole, while 3073 encode to 4100 and are cut with
    // "4100 bytes".
    AppendCut(out, crypto::EncodeBase64(bytes->data, crypto::Base64Alphabet::kStandard,
                                        crypto::Base64Padding::kPadded));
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
    // Sorts pointers, so the members are neither copied nor reordered in the document. Records,
    // further down, keep their own member order instead.
    std::vector<const std::pair<std::string, json::Value>*> sorted;
    for (const auto& m : object->members()) sorted.push_back(&m);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out += "map[";
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      if (k > 0) out.push_back(' ');
      AppendCut(out, sorted[k]->first);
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

void AppendCut(std::string& out, std::string_view value) {
  if (value.size() <= kMaxLoggedValue) {
    out += value;
    return;
  }
  // value[keep] is the first byte to be dropped, and it exists because the value is longer than
  // the limit. While it is a continuation byte the cut moves back. For a three-byte character
  // starting at offset 4095, keep goes from 4096 to 4095 and the character is left out whole.
  // Three steps suffice, as a UTF-8 sequence has at most four bytes; on malformed text the loop
  // stops there too.
  std::size_t keep = kMaxLoggedValue;
  // Never split a UTF-8 sequence: the JSON writer would turn its remains into U+FFFD.
  for (int back = 0; back < 3 && (static_cast<unsigned char>(value[keep]) & 0xC0) == 0x80; ++back) {
    --keep;
  }
  out += value.substr(0, keep);
  out += "\u2026[cut: ";
  out += std::to_string(value.size());
  out += " bytes]";
}

std::string CutForLog(std::string value) {
  if (value.size() <= kMaxLoggedValue) return value;
  std::string out;
  // The extra 32 bytes hold the note after the cut: 16 bytes of fixed text, the ellipsis taking
  // three, and up to 16 digits of length.
  out.reserve(kMaxLoggedValue + 32);
  AppendCut(out, value);
  return out;
}

bool IsSecretHeaderName(std::string_view name) {
  // One pass, branching on each byte's first-letter candidates: this runs for every header of
  // every forward-auth request while debug lines are on.
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The words are matched from every position, so "X-Api-Key" is caught at its "Key", and
    // "X-Author" counts too because it contains "auth". A new word needs a case for its first
    // letter here, or has to join the one that exists, as secret and session do.
    const std::string_view rest = name.substr(i);
    bool found = false;
    switch (AsciiLower(name[i])) {
      case 't': found = StartsWithFolded(rest, "token"); break;
      case 'k': found = StartsWithFolded(rest, "key"); break;
      case 's':
        found = StartsWithFolded(rest, "secret") || StartsWithFolded(rest, "session");
        break;
      case 'p': found = StartsWithFolded(rest, "password"); break;
      case 'c': found = StartsWithFolded(rest, "csrf"); break;
      case 'a': found = StartsWithFolded(rest, "auth"); break;
      default: break;
    }
    if (found) return true;
  }
  return false;
}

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

std::string FormatList(std::span<const std::string_view> items) {
  std::string out = "[";
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out.push_back(' ');
    AppendCut(out, items[k]);
  }
  out.push_back(']');
  return out;
}

std::string FormatHeadersWithoutCredentials(const http::Headers& headers) {
  // Grouped by name in name order, each name's values in arrival order; a stable sort of a
  // few pointers is cheaper than a map of vectors on every forward-auth request.
  const auto& fields = headers.fields();
  // Up to 32 headers need no heap allocation for the pointers. Either buffer has room for every
  // field before any is skipped, so the filling loop cannot run past its end.
  const http::HeaderField* small[32];
  std::vector<const http::HeaderField*> large;
  const http::HeaderField** shown = small;
  if (fields.size() > std::size(small)) {
    large.resize(fields.size());
    shown = large.data();
  }
  std::size_t count = 0;
  std::size_t length = 0;
  for (const auto& field : fields) {
    // These are left out altogether, name included, while other secret-looking headers keep their
    // name and lose only the value.
    if (field.name == "Cookie" || field.name == "Authorization" ||
        field.name == "Proxy-Authorization") {
      continue;
    }
    shown[count++] = &field;
    // An estimate for the reservation only. Each header is capped at two cut values plus 64 bytes
    // for their notes, so a megabyte value does not reserve a megabyte; the 4 covers ":[", "]" and
    // a space.
    length += std::min(field.name.size() + field.value.size(), 2 * kMaxLoggedValue + 64) + 4;
  }
  // Must be stable: headers that share a name keep their arrival order, and equal names become
  // neighbours, which the loop below relies on.
  std::stable_sort(shown, shown + count, [](auto* a, auto* b) { return a->name < b->name; });
  std::string out;
  out.reserve(length + 5);
  out += "map[";
  for (std::size_t k = 0; k < count; ++k) {
    // A group opens where the name differs from the one before and closes where it differs from
    // the next, so A=1, A=2, B=3 gives map[A:[1 2] B:[3]]. The tests for the first and last index
    // come first and keep the neighbour reads in range.
    const bool opens = k == 0 || shown[k - 1]->name != shown[k]->name;
    const bool closes = k + 1 == count || shown[k + 1]->name != shown[k]->name;
    if (opens) {
      if (k > 0) out.push_back(' ');
      AppendCut(out, shown[k]->name);
      out += ":[";
    } else {
      out.push_back(' ');
    }
    AppendHeaderValue(out, *shown[k]);
    if (closes) out.push_back(']');
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane::handlers
