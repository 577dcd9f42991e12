// Construction, checked access and canonical key order of CBOR values.
#include "webauthn/cbor/value.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace corvane::webauthn::cbor {
namespace {

// Major type as it appears in the encoding's first byte, for ordering keys.
int MajorType(const Value& v) {
  // Not a plain cast of Type: kSimple is 6 in the enum but major type 7 in the encoding.
  switch (v.type()) {
    case Type::kUnsigned: return 0;
    case Type::kNegative: return 1;
    case Type::kBytes: return 2;
    case Type::kText: return 3;
    case Type::kArray: return 4;
    case Type::kMap: return 5;
    case Type::kSimple: return 7;
  }
  return 7;
}

std::string Found(std::string_view expected, const Value& v) {
  return "expected " + std::string(expected) + ", found " + std::string(TypeName(v.type()));
}

std::unexpected<Error> Malformed(std::string message) {
  return Fail(std::move(message), ErrorKind::kMalformed);
}

std::string KeyPrefix(const Key& key) { return "CBOR map key " + key.ToString() + ": "; }

}  // namespace

bool Key::Matches(const Value& key) const {
  if (is_text_) {
    auto text = key.AsText();
    // AsText fails on a key that is not text, which counts as no match.
    return text && *text == text_;
  }
  // Both the type and the argument must agree, since 1 and -2 share the argument 1.
  const Type want = negative_ ? Type::kNegative : Type::kUnsigned;
  return key.type() == want && key.argument() == argument_;
}

std::string Key::ToString() const {
  if (is_text_) return "\"" + std::string(text_) + "\"";
  // Built from an int64_t, so argument_ + 1 cannot overflow.
  if (!negative_) return std::to_string(argument_);
  // Appended rather than `"-" + ...`: gcc 12 at -O3 warns falsely (-Wrestrict) on the latter.
  std::string out = "-";
  // The stored argument is one less than the magnitude: for -2 it is 1, and adding 1 prints "-2".
  out += std::to_string(argument_ + 1);
  return out;
}

Value Value::Unsigned(std::uint64_t value) { return Value(Type::kUnsigned, value, {}); }
Value Value::Negative(std::uint64_t argument) { return Value(Type::kNegative, argument, {}); }
Value Value::Integer(std::int64_t value) {
  if (value >= 0) return Unsigned(static_cast<std::uint64_t>(value));
  // Adding 1 before negating keeps INT64_MIN in range: it becomes the argument INT64_MAX. For -2
  // the argument is 1.
  return Negative(static_cast<std::uint64_t>(-(value + 1)));
}
// For strings and containers the content and its length live in the payload, and argument_ stays
// 0. operator== relies on this when it compares arguments before payloads.
Value Value::Bytes(std::vector<std::uint8_t> bytes) {
  return Value(Type::kBytes, 0, std::move(bytes));
}
Value Value::Text(std::string text) { return Value(Type::kText, 0, std::move(text)); }
Value Value::Bool(bool value) {
  // A simple value has no payload; its code in argument_ is the whole value, 21 for true and 20
  // for false.
  return Value(Type::kSimple, static_cast<std::uint64_t>(value ? Simple::kTrue : Simple::kFalse),
               {});
}
Value Value::Null() { return Value(Type::kSimple, static_cast<std::uint64_t>(Simple::kNull), {}); }
Value Value::Undefined() {
  return Value(Type::kSimple, static_cast<std::uint64_t>(Simple::kUndefined), {});
}
Value Value::FromArray(Array items) { return Value(Type::kArray, 0, std::move(items)); }

Result<Value> Value::FromMap(Map entries) {
  // Key types are checked before sorting because CompareKeys tells only integers and text apart:
  // two byte-string keys would both compare as empty and look like duplicates.
  for (const auto& entry : entries) {
    if (entry.key.type() != Type::kUnsigned && entry.key.type() != Type::kNegative &&
        entry.key.type() != Type::kText) {
      return Malformed("CBOR: map key must be an integer or text, found " +
                       std::string(TypeName(entry.key.type())));
    }
  }
  // Keys 3, -1 and 1 come out as 1, 3, -1, as major type 0 sorts before 1. Sorting also puts equal
  // keys next to each other, which the scan below depends on.
  std::stable_sort(entries.begin(), entries.end(), [](const MapEntry& a, const MapEntry& b) {
    return CompareKeys(a.key, b.key) < 0;
  });
  // Starts at 1 to compare with the previous entry, so empty and single-entry maps pass.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (CompareKeys(entries[i - 1].key, entries[i].key) == 0) {
      return Malformed("CBOR: duplicate map key");
    }
  }
  return Value(Type::kMap, 0, std::move(entries));
}

// Copying is deleted for Value, so containers are rebuilt element by element, recursing to the
// depth of the tree.
Value Value::Clone() const {
  switch (type_) {
    case Type::kBytes: return Bytes(std::get<std::vector<std::uint8_t>>(payload_));
    case Type::kText: return Text(std::get<std::string>(payload_));
    case Type::kArray: {
      Array items;
      items.reserve(std::get<Array>(payload_).size());
      for (const auto& item : std::get<Array>(payload_)) items.push_back(item.Clone());
      return FromArray(std::move(items));
    }
    case Type::kMap: {
      Map entries;
      entries.reserve(std::get<Map>(payload_).size());
      for (const auto& e : std::get<Map>(payload_)) {
        entries.push_back(MapEntry{e.key.Clone(), e.value.Clone()});
      }
      // Uses the private constructor to skip FromMap's sort and its error path; the keys were
      // checked when the source map was built.
      return Value(Type::kMap, 0, std::move(entries));  // already canonical
    }
    // Integers and simple values are held entirely in type_ and argument_.
    default: return Value(type_, argument_, {});
  }
}

Result<std::int64_t> Value::AsInteger() const {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!is_integer()) return Malformed("CBOR: " + Found("integer", *this));
  // One bound serves both signs: the largest negative argument let through, INT64_MAX, stands for
  // -1 - INT64_MAX, which is INT64_MIN.
  if (argument_ > kMax) return Malformed("CBOR: integer out of range");
  const auto magnitude = static_cast<std::int64_t>(argument_);
  return type_ == Type::kUnsigned ? magnitude : -1 - magnitude;
}

// Covers the upper half of the 64-bit range that AsInteger refuses; negative integers fail by
// type.
Result<std::uint64_t> Value::AsUnsigned() const {
  if (type_ != Type::kUnsigned) return Malformed("CBOR: " + Found("unsigned integer", *this));
  return argument_;
}

Result<std::span<const std::uint8_t>> Value::AsBytes() const {
  if (type_ != Type::kBytes) return Malformed("CBOR: " + Found("byte string", *this));
  // A view into this Value's own storage, as in AsText, AsArray and AsMap, so the Value must
  // outlive it and stay unmodified.
  return std::span<const std::uint8_t>(std::get<std::vector<std::uint8_t>>(payload_));
}

Result<std::string_view> Value::AsText() const {
  if (type_ != Type::kText) return Malformed("CBOR: " + Found("text string", *this));
  return std::string_view(std::get<std::string>(payload_));
}

Result<bool> Value::AsBool() const {
  // The type is checked along with the code, because the unsigned integer 21 has the same argument
  // as true.
  if (type_ == Type::kSimple && argument_ == static_cast<std::uint64_t>(Simple::kTrue)) return true;
  if (type_ == Type::kSimple && argument_ == static_cast<std::uint64_t>(Simple::kFalse)) {
    return false;
  }
  // Null and undefined end up here too and are described as "simple value".
  return Malformed("CBOR: " + Found("boolean", *this));
}

Result<std::span<const Value>> Value::AsArray() const {
  if (type_ != Type::kArray) return Malformed("CBOR: " + Found("array", *this));
  return std::span<const Value>(std::get<Array>(payload_));
}

Result<std::span<const MapEntry>> Value::AsMap() const {
  if (type_ != Type::kMap) return Malformed("CBOR: " + Found("map", *this));
  return std::span<const MapEntry>(std::get<Map>(payload_));
}

// A linear scan; keys are distinct, so the first match is the only one. The pointer refers into
// this map and is valid only as long as the map's storage.
const Value* Value::Find(Key key) const {
  if (type_ != Type::kMap) return nullptr;
  for (const auto& entry : std::get<Map>(payload_)) {
    if (key.Matches(entry.key)) return &entry.value;
  }
  return nullptr;
}

// Separates the two cases Find merges into nullptr: not being a map and lacking the key get
// different errors.
Result<const Value*> Value::Get(Key key) const {
  if (type_ != Type::kMap) return Malformed("CBOR: " + Found("map", *this));
  const Value* v = Find(key);
  if (v == nullptr) return Malformed(KeyPrefix(key) + "missing");
  return v;
}

Result<std::int64_t> Value::GetInteger(Key key) const {
  auto v = Get(key);
  if (!v) return std::unexpected(v.error());
  // Checked here although AsInteger checks it too, so that the error names the key. What AsInteger
  // can still fail on is the range, which is why the next error can say so outright.
  if (!(*v)->is_integer()) return Malformed(KeyPrefix(key) + Found("integer", **v));
  auto i = (*v)->AsInteger();
  if (!i) return Malformed(KeyPrefix(key) + "integer out of range");
  return *i;
}

Result<std::span<const std::uint8_t>> Value::GetBytes(Key key) const {
  auto v = Get(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_bytes()) return Malformed(KeyPrefix(key) + Found("byte string", **v));
  // The type was confirmed just above, so the inner accessor cannot fail and its result is
  // dereferenced directly. GetText and GetArray work the same way.
  return *(*v)->AsBytes();
}

Result<std::span<const std::uint8_t>> Value::GetBytes(Key key, std::size_t exact_size) const {
  auto bytes = GetBytes(key);
  if (!bytes) return bytes;
  // A length mismatch is an error, not trimmed or padded: asking for 32 bytes where 31 are stored
  // fails.
  if (bytes->size() != exact_size) {
    return Malformed(KeyPrefix(key) + "expected " + std::to_string(exact_size) + " bytes, found " +
                     std::to_string(bytes->size()));
  }
  return bytes;
}

Result<std::string_view> Value::GetText(Key key) const {
  auto v = Get(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_text()) return Malformed(KeyPrefix(key) + Found("text string", **v));
  return *(*v)->AsText();
}

Result<std::span<const Value>> Value::GetArray(Key key) const {
  auto v = Get(key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_array()) return Malformed(KeyPrefix(key) + Found("array", **v));
  return *(*v)->AsArray();
}

// Returns the member itself rather than its entries, so callers can go on with Find and the Get
// functions on the nested map.
Result<const Value*> Value::GetMap(Key key) const {
  auto v = Get(key);
  if (!v) return v;
  if (!(*v)->is_map()) return Malformed(KeyPrefix(key) + Found("map", **v));
  return v;
}

bool operator==(const Value& a, const Value& b) {
  // This alone settles integers and simple values, which is why the default case below returns
  // true.
  if (a.type_ != b.type_ || a.argument_ != b.argument_) return false;
  switch (a.type_) {
    case Type::kBytes:
      return std::get<std::vector<std::uint8_t>>(a.payload_) ==
             std::get<std::vector<std::uint8_t>>(b.payload_);
    case Type::kText: return std::get<std::string>(a.payload_) == std::get<std::string>(b.payload_);
    case Type::kArray:
      // The vector comparison calls this operator for each element, so nested values are compared
      // in depth.
      return std::get<Value::Array>(a.payload_) == std::get<Value::Array>(b.payload_);
    case Type::kMap: {
      const auto& x = std::get<Value::Map>(a.payload_);
      const auto& y = std::get<Value::Map>(b.payload_);
      // Comparing position by position is enough because both maps are in canonical order,
      // whatever order their entries arrived in. Passing both end iterators makes maps of
      // different sizes unequal.
      return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                        [](const MapEntry& p, const MapEntry& q) {
                          return p.key == q.key && p.value == q.value;
                        });
    }
    default: return true;
  }
}

// Gives the order that FromMap sorts by and the equality that the reader's duplicate check uses.
int CompareKeys(const Value& a, const Value& b) {
  if (MajorType(a) != MajorType(b)) return MajorType(a) < MajorType(b) ? -1 : 1;
  // The major types are equal by now, so `b` is an integer of the same sign. Negative keys order
  // by argument: -1 (0) comes before -2 (1).
  if (a.is_integer()) {
    if (a.argument() == b.argument()) return 0;
    return a.argument() < b.argument() ? -1 : 1;
  }
  // Text (or bytes): the head carries the length, so shorter sorts first, then bytewise.
  const std::string_view x = a.is_text() ? *a.AsText() : std::string_view();
  const std::string_view y = b.is_text() ? *b.AsText() : std::string_view();
  // Length decides before content: "b" sorts before "aa", unlike in a dictionary.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  // The lengths match here. string_view compares chars as unsigned bytes, so bytes from 0x80 up
  // sort after ASCII, as they do in the encoding.
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kUnsigned: return "unsigned integer";
    case Type::kNegative: return "negative integer";
    case Type::kBytes: return "byte string";
    case Type::kText: return "text string";
    case Type::kArray: return "array";
    case Type::kMap: return "map";
    case Type::kSimple: return "simple value";
  }
  return "unknown";
}

}  // namespace corvane::webauthn::cbor
