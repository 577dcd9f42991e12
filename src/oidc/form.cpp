// The form reader and writer.
#include "oidc/form.h"

#include <algorithm>
#include <string>

#include "common/ascii.h"
#include "common/utf8.h"

namespace corvane::oidc {
namespace {

// `base` is where `text` starts in the whole form, for the error's offset.
Result<std::string> Decode(std::string_view text, std::size_t base) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '%') {
      // Both digits must lie inside this text: "%41" passes with 2 < 3, while "%4" fails with 2 <
      // 2 and is refused without reading past the end.
      const bool complete = i + 2 < text.size();
      const int high = complete ? HexValue(text[i + 1]) : -1;
      const int low = complete ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return Fail("invalid percent-escape at byte " + std::to_string(base + i),
                    ErrorKind::kMalformed);
      }
      // "%41" gives 4 * 16 + 1 = 65, "A". The result skips the control-byte test below, which sees
      // raw bytes only, so "%0A" decodes to a line feed.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else if (b < 0x20 || b == 0x7F) {
      return Fail("control byte at byte " + std::to_string(base + i), ErrorKind::kMalformed);
    } else {
      out.push_back(c);
    }
  }
  // Checked on the decoded whole, because one character may arrive as several escapes: "%C3%A9" is
  // a single two-byte character. The error can therefore only name the start of the text.
  if (!IsValidUtf8(out)) {
    return Fail("parameter is not UTF-8 at byte " + std::to_string(base), ErrorKind::kMalformed);
  }
  return out;
}

}  // namespace

Result<Form> Form::Parse(std::string_view encoded) {
  // Tested before any decoding, so the work and memory spent on a refused form stay small.
  if (encoded.size() > kMaxFormBytes) {
    return Fail("form is longer than " + std::to_string(kMaxFormBytes) + " bytes",
                ErrorKind::kLimit);
  }
  Form form;
  std::size_t pieces = 0;
  std::size_t start = 0;
  // `<=` lets the last pass see an empty piece after a trailing '&' or in an empty form. After the
  // last piece, start becomes size + 1 and the loop ends.
  while (start <= encoded.size()) {
    std::size_t end = encoded.find('&', start);
    if (end == std::string_view::npos) end = encoded.size();
    const std::string_view piece = encoded.substr(start, end - start);
    if (!piece.empty()) {
      // Counts every non-empty piece, also those dropped below for an empty value: "a=&b=1" counts
      // two and keeps one field.
      if (++pieces > kMaxFormParameters) {
        return Fail("form has more than " + std::to_string(kMaxFormParameters) + " parameters",
                    ErrorKind::kLimit);
      }
      // Only the first '=' splits, so "a=b=c" has the value "b=c". Without one, eq is npos and the
      // substr below takes the whole piece as the name.
      const std::size_t eq = piece.find('=');
      auto name = Decode(piece.substr(0, eq), start);
      if (!name) return std::unexpected(std::move(name.error()));
      std::string value;
      if (eq != std::string_view::npos) {
        // eq counts from the piece, so start is added to place errors in the whole form: in
        // "a=1&b=%zz" the second piece starts at 4, its value at 4 + 1 + 1 = 6, and the error says
        // byte 6.
        auto decoded = Decode(piece.substr(eq + 1), start + eq + 1);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        value = std::move(*decoded);
      }
      if (!value.empty()) form.fields_.push_back({std::move(*name), std::move(value)});
    }
    start = end + 1;
  }
  // Views into the names in fields_, which must not change while they are in use. Sorting them
  // puts equal names side by side and leaves the fields in the order received.
  std::vector<std::string_view> names;
  names.reserve(form.fields_.size());
  for (const FormField& field : form.fields_) names.push_back(field.name);
  std::sort(names.begin(), names.end());
  for (std::size_t i = 1; i < names.size(); ++i) {
    // Comparing with the last name recorded keeps each one once: for a, a, a the second records
    // "a" and the third finds it there. It also leaves repeated_ sorted, which IsRepeated needs.
    if (names[i] == names[i - 1] && (form.repeated_.empty() || form.repeated_.back() != names[i])) {
      form.repeated_.emplace_back(names[i]);
    }
  }
  return form;
}

// The view points into this Form's own field, so it must not outlive the Form. Parse drops empty
// values, so "a=&a=1" yields "1" rather than an error.
Result<std::optional<std::string_view>> Form::Single(std::string_view name) const {
  if (IsRepeated(name)) {
    return Fail("parameter " + std::string(name) + " given more than once", ErrorKind::kMalformed);
  }
  for (const FormField& field : fields_) {
    if (field.name == name) return std::optional<std::string_view>(field.value);
  }
  return std::optional<std::string_view>();
}

bool Form::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [name](const FormField& field) { return field.name == name; });
}

bool Form::IsRepeated(std::string_view name) const {
  // The comparator must order names as the sort in Parse does, or the binary search would miss
  // entries.
  return std::binary_search(repeated_.begin(), repeated_.end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

void AppendFormEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, because a negative char shifted right would index before kHex. Byte 0xC3 gives 12
    // and 3, written "%C3".
    const auto b = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
}

std::string EncodeForm(const std::vector<FormField>& fields) {
  std::string out;
  for (const FormField& field : fields) {
    // An empty `out` marks the first pair only, since every field adds at least its '='.
    if (!out.empty()) out.push_back('&');
    AppendFormEncoded(out, field.name);
    out.push_back('=');
    AppendFormEncoded(out, field.value);
  }
  return out;
}

Result<std::string> DecodeFormComponent(std::string_view text) { return Decode(text, 0); }

}  // namespace corvane::oidc
