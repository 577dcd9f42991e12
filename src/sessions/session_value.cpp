// Only this service writes the payload, and the reader accepts exactly what the writer
// produces, so a value's kind can never change on the way through a cookie.
#include "sessions/session_value.h"

#include <charconv>
#include <vector>

#include "common/utf8.h"
#include "json/writer.h"

namespace corvane::sessions {
namespace {

// A reader for exactly the JSON the payload can hold: RFC 8259 syntax throughout (strings are
// checked for UTF-8 and escapes, numbers for their grammar), but only a flat object is kept.
// Nested values are checked and skipped, since they only decide which error is reported.
class PayloadReader {
 public:
  // What a member's value turned out to be, before the object's rules are applied.
  enum class Kind { kValue, kUnsupported, kOutOfRange };
  struct Member {
    std::string key;
    Kind kind = Kind::kValue;
    SessionValue value;
  };

  explicit PayloadReader(std::string_view text) : s_(text) {}

  // False when the text is not one JSON value with only whitespace around it. `is_object`
  // tells whether that value was an object; its members come in document order.
  bool Read(bool& is_object, std::vector<Member>& members) {
    SkipSpace();
    is_object = Peek() == '{';
    if (is_object ? !Object(members) : !Skip(0)) return false;
    SkipSpace();
    return i_ == s_.size();
  }

 private:
  static constexpr int kMaxDepth = 512;

  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool Object(std::vector<Member>& members) {
    ++i_;  // '{'
    SkipSpace();
    if (Eat('}')) return true;
    for (;;) {
      SkipSpace();
      Member member;
      if (!String(&member.key)) return false;
      SkipSpace();
      if (!Eat(':')) return false;
      SkipSpace();
      if (!MemberValue(member)) return false;
      members.push_back(std::move(member));
      SkipSpace();
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }

  bool MemberValue(Member& member) {
    switch (Peek()) {
      case 'n': member.value = nullptr; return Literal("null");
      case 't': member.value = true; return Literal("true");
      case 'f': member.value = false; return Literal("false");
      case '"': {
        std::string text;
        if (!String(&text)) return false;
        member.value = std::move(text);
        return true;
      }
      case '[':
      case '{': member.kind = Kind::kUnsupported; return Skip(0);
      default: return Number(member);
    }
  }

  // Any value, checked and dropped.
  bool Skip(int depth) {
    if (depth > kMaxDepth) return false;
    switch (Peek()) {
      case 'n': return Literal("null");
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case '"': return String(nullptr);
      case '[': {
        ++i_;
        SkipSpace();
        if (Eat(']')) return true;
        for (;;) {
          SkipSpace();
          if (!Skip(depth + 1)) return false;
          SkipSpace();
          if (Eat(']')) return true;
          if (!Eat(',')) return false;
        }
      }
      case '{': {
        ++i_;
        SkipSpace();
        if (Eat('}')) return true;
        for (;;) {
          SkipSpace();
          if (!String(nullptr)) return false;
          SkipSpace();
          if (!Eat(':')) return false;
          SkipSpace();
          if (!Skip(depth + 1)) return false;
          SkipSpace();
          if (Eat('}')) return true;
          if (!Eat(',')) return false;
        }
      }
      default: {
        Member ignored;
        return Number(ignored);
      }
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // One or more digits.
  bool Digits() {
    if (!Digit(Peek())) return false;
    while (Digit(Peek())) ++i_;
    return true;
  }

  bool Number(Member& member) {
    const std::size_t start = i_;
    Eat('-');
    if (!Eat('0') && !Digits()) return false;
    bool integer = true;
    if (Eat('.')) {
      integer = false;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++i_;
      integer = false;
      if (Peek() == '+' || Peek() == '-') ++i_;
      if (!Digits()) return false;
    }
    if (!integer) {
      member.kind = Kind::kUnsupported;  // fractions and exponents never name an integer here
      return true;
    }
    const std::string_view digits = s_.substr(start, i_ - start);
    std::int64_t v = 0;
    if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc()) {
      member.value = v;
      return true;
    }
    // Too large for signed 64 bits: within unsigned 64 bits it is an integer out of our range;
    // beyond, or below the signed minimum, it could only be read as a fraction.
    std::uint64_t u = 0;
    const bool unsigned_fits =
        digits.front() != '-' &&
        std::from_chars(digits.data(), digits.data() + digits.size(), u).ec == std::errc();
    member.kind = unsigned_fits ? Kind::kOutOfRange : Kind::kUnsupported;
    return true;
  }

  bool Hex4(std::uint32_t& out) {
    if (s_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      out <<= 4;
      if (Digit(c)) out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // A string; its decoded text goes to `out` unless that is null.
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::uint32_t cp = 0;
        const std::size_t len = Utf8Sequence(reinterpret_cast<const unsigned char*>(s_.data()) + i_,
                                             s_.size() - i_, cp);
        if (len == 0) return false;
        if (out) out->append(s_.substr(i_, len));
        i_ += len;
        continue;
      }
      if (c != '\\') {
        if (out) out->push_back(static_cast<char>(c));
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) AppendUtf8(*out, cp);
          continue;
        }
        default: return false;
      }
      if (out) out->push_back(plain);
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<std::string> SerializeValues(const SessionValues& values) {
  json::Object object;
  for (const auto& [key, value] : values) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            object.Set(key, json::Value());
          } else {
            object.Set(key, json::Value(v));
          }
        },
        value);
  }
  return json::Marshal(json::Value(std::move(object)));
}

Result<SessionValues> DeserializeValues(std::string_view payload) {
  bool is_object = false;
  std::vector<PayloadReader::Member> members;
  members.reserve(8);  // what this service writes has three to five members
  if (!PayloadReader(payload).Read(is_object, members)) {
    return Fail("payload is not valid JSON", ErrorKind::kMalformed);
  }
  if (!is_object) return Fail("payload is not a JSON object", ErrorKind::kMalformed);
  // A repeated member: the last one counts, whatever the earlier ones held. Refusals are then
  // reported for the first offending key in key order.
  SessionValues values;
  std::map<std::string, PayloadReader::Kind, std::less<>> refused;
  for (auto& m : members) {
    if (m.kind == PayloadReader::Kind::kValue) {
      refused.erase(m.key);
      values.insert_or_assign(std::move(m.key), std::move(m.value));
    } else {
      values.erase(m.key);
      refused.insert_or_assign(std::move(m.key), m.kind);
    }
  }
  if (!refused.empty()) {
    const auto& [key, kind] = *refused.begin();
    return Fail("payload value of \"" + key +
                    (kind == PayloadReader::Kind::kOutOfRange ? "\" is out of range"
                                                              : "\" has an unsupported type"),
                ErrorKind::kMalformed);
  }
  return values;
}

std::string FormatValues(const SessionValues& values) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out.push_back(' ');
    first = false;
    out += key;
    out.push_back(':');
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            out += "<nil>";
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            out += std::to_string(v);
          } else {
            out += v;
          }
        },
        value);
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane::sessions
