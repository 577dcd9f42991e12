// The CBOR data model of the CTAP2 profile: a move-only tree of integers, byte and text
// strings, arrays, maps with integer or text keys, and the simple values false/true/null/undefined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace corvane::webauthn::cbor {

// RFC 8949 major types, with 0 and 1 kept apart so that the whole range
// -2^64 .. 2^64-1 is representable.
enum class Type : std::uint8_t { kUnsigned, kNegative, kBytes, kText, kArray, kMap, kSimple };

// The only simple values the profile admits (major type 7, additional information 20..23).
enum class Simple : std::uint8_t { kFalse = 20, kTrue = 21, kNull = 22, kUndefined = 23 };

class Value;
struct MapEntry;

// A map key for lookups: an integer or a text. The constructors are implicit so that lookups
// read Find(3), Find(-2), Find("fmt"); the int overload keeps Find(0) unambiguous. A text key
// is a view, meant to live only for the call it is passed to.
class Key {
 public:
  Key(int i) : Key(static_cast<std::int64_t>(i)) {}
  Key(std::int64_t i)
      : negative_(i < 0),
        argument_(i < 0 ? static_cast<std::uint64_t>(-(i + 1)) : static_cast<std::uint64_t>(i)) {}
  Key(std::string_view text) : is_text_(true), text_(text) {}
  Key(const char* text) : Key(std::string_view(text)) {}

  bool Matches(const Value& key) const;
  // For error texts: 3, -2 or "fmt".
  std::string ToString() const;

 private:
  bool is_text_ = false;
  bool negative_ = false;
  std::uint64_t argument_ = 0;
  std::string_view text_;
};

class Value {
 public:
  using Array = std::vector<Value>;
  using Map = std::vector<MapEntry>;

  Value() = default;  // null
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() = default;

  static Value Unsigned(std::uint64_t value);
  // The integer -1 - argument (RFC 8949 major type 1), so -2^64 is Negative(UINT64_MAX).
  static Value Negative(std::uint64_t argument);
  static Value Integer(std::int64_t value);
  static Value Bytes(std::vector<std::uint8_t> bytes);
  // The text must be valid UTF-8: the writer emits it as given.
  static Value Text(std::string text);
  static Value Bool(bool value);
  static Value Null();
  static Value Undefined();
  static Value FromArray(Array items);
  // Puts the entries in canonical order (bytewise order of the encoded keys). Fails (kMalformed)
  // on a key that is not an integer or text, and on a duplicate key.
  static Result<Value> FromMap(Map entries);

  // Deep copy, for the rare caller that needs one; moves are the normal way to pass a Value.
  Value Clone() const;

  Type type() const { return type_; }
  bool is_integer() const { return type_ == Type::kUnsigned || type_ == Type::kNegative; }
  bool is_bytes() const { return type_ == Type::kBytes; }
  bool is_text() const { return type_ == Type::kText; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_map() const { return type_ == Type::kMap; }
  bool is_simple() const { return type_ == Type::kSimple; }

  // The RFC 8949 argument: an unsigned integer's value, n for the negative integer -1 - n,
  // the code (20..23) of a simple value; 0 for other types.
  std::uint64_t argument() const { return argument_; }

  // Checked accessors. Each fails (kMalformed) with a text naming the expected and the found
  // type; never a default value.
  Result<std::int64_t> AsInteger() const;  // also fails outside the int64_t range
  Result<std::uint64_t> AsUnsigned() const;
  Result<std::span<const std::uint8_t>> AsBytes() const;
  Result<std::string_view> AsText() const;
  Result<bool> AsBool() const;
  Result<std::span<const Value>> AsArray() const;
  Result<std::span<const MapEntry>> AsMap() const;  // entries in canonical key order

  // Map lookup: nullptr when the key is absent or this is not a map.
  const Value* Find(Key key) const;

  // Required map members. Each fails (kMalformed) when this is not a map, the key is absent or
  // the member has another type, with a text naming the key: "CBOR map key -2: ...".
  Result<const Value*> Get(Key key) const;
  Result<std::int64_t> GetInteger(Key key) const;
  Result<std::span<const std::uint8_t>> GetBytes(Key key) const;
  Result<std::span<const std::uint8_t>> GetBytes(Key key, std::size_t exact_size) const;
  Result<std::string_view> GetText(Key key) const;
  Result<std::span<const Value>> GetArray(Key key) const;
  Result<const Value*> GetMap(Key key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  using Payload = std::variant<std::monostate, std::vector<std::uint8_t>, std::string, Array, Map>;

  // Defined after MapEntry: moving the payload needs that type complete (clang checks it here).
  Value(Type type, std::uint64_t argument, Payload payload);

  Type type_ = Type::kSimple;
  std::uint64_t argument_ = static_cast<std::uint64_t>(Simple::kNull);
  Payload payload_;
};

struct MapEntry {
  Value key;
  Value value;
};

inline Value::Value(Type type, std::uint64_t argument, Payload payload)
    : type_(type), argument_(argument), payload_(std::move(payload)) {}

// Canonical order of two map keys (each an integer or a text): negative, zero or positive as
// `a`'s canonical (shortest-head) encoding sorts bytewise before, equal to or after `b`'s:
// major type first, then the argument, then the string's bytes. Keys are compared as values,
// so the encoding they arrived in does not matter.
int CompareKeys(const Value& a, const Value& b);

// "unsigned integer", "byte string", ... for error texts.
std::string_view TypeName(Type type);

}  // namespace corvane::webauthn::cbor
