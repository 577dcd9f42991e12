// CBOR values: built values encode canonically, and the checked accessors fail with texts
// that name the key and the types instead of falling back to defaults.
#include "webauthn/cbor/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/writer.h"

namespace corvane::webauthn::cbor {
namespace {

using test_support::Hex;
using test_support::ToHex;

// Unwraps FromMap for tests that build valid maps. A refusal is recorded as a failure and an empty
// Value returned, so the caller's comparison can still run.
Value Map(std::vector<MapEntry> entries) {
  auto map = Value::FromMap(std::move(entries));
  EXPECT_TRUE(map.has_value());
  return map ? std::move(*map) : Value();
}

// Throws the value away and keeps only success or the error, so accessors with different result
// types fit in one table of functions returning Status.
template <typename T>
Status Drop(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Initializer lists copy, and values are move-only: entries are added one by one.
struct Entries {
  std::vector<MapEntry> entries;
  // Callable on a temporary only, and returns that same temporary, so calls can be chained without
  // a named variable. The chain must be converted to a vector within the same expression. Keys are
  // not checked here, which lets a test hand bad or duplicate ones to FromMap.
  Entries&& Add(Value key, Value value) && {
    entries.push_back(MapEntry{std::move(key), std::move(value)});
    return std::move(*this);
  }
  // Implicit, so a finished chain can be passed or returned where a vector is expected. It moves
  // the entries out.
  operator std::vector<MapEntry>() && { return std::move(entries); }
};

// Integers are tested on both sides of the points where the head grows: 23 fits in the head byte
// and 24 needs another. A negative n is stored as -1 - n, so -65535 becomes 39 fffe, and INT64_MIN
// has the argument 2^63 - 1. -2^64 is beyond int64 and has to be built with Negative, which takes
// the argument itself.
TEST(CborWriter, BuiltValuesEncodeInCanonicalForm) {
  const struct {
    const char* name;
    std::function<Value()> make;
    std::string hex;
  } kCases[] = {
      {"0", [] { return Value::Integer(0); }, "00"},
      {"23", [] { return Value::Integer(23); }, "17"},
      {"24", [] { return Value::Integer(24); }, "1818"},
      {"256", [] { return Value::Integer(256); }, "190100"},
      {"65536", [] { return Value::Integer(65536); }, "1a00010000"},
      {"2^32", [] { return Value::Integer(std::int64_t{1} << 32); }, "1b0000000100000000"},
      {"INT64_MAX", [] { return Value::Integer(std::numeric_limits<std::int64_t>::max()); },
       "1b7fffffffffffffff"},
      {"-1", [] { return Value::Integer(-1); }, "20"},
      {"-24", [] { return Value::Integer(-24); }, "37"},
      {"-25", [] { return Value::Integer(-25); }, "3818"},
      {"-65535", [] { return Value::Integer(-65535); }, "39fffe"},
      {"INT64_MIN", [] { return Value::Integer(std::numeric_limits<std::int64_t>::min()); },
       "3b7fffffffffffffff"},
      {"-2^64", [] { return Value::Negative(std::numeric_limits<std::uint64_t>::max()); },
       "3bffffffffffffffff"},
      {"bytes", [] { return Value::Bytes({1, 2}); }, "420102"},
      {"256 bytes", [] { return Value::Bytes(std::vector<std::uint8_t>(256, 0)); },
       "590100" + std::string(512, '0')},
      {"text", [] { return Value::Text("fmt"); }, "63666d74"},
      {"simple values",
       [] {
         Value::Array items;
         items.push_back(Value::Bool(false));
         items.push_back(Value::Bool(true));
         items.push_back(Value::Null());
         items.push_back(Value::Undefined());
         return Value::FromArray(std::move(items));
       },
       "84f4f5f6f7"},
      // Canonical order is the bytewise order of the encoded keys: major type, then length,
      // then content; so 10 < 100 < -1 < "b" < "aa".
      {"map keys sorted",
       [] {
         // Added in an order that differs from the canonical one, so the expected bytes can only
         // come from sorting. By their encodings the keys rank 0a, 1864, 20, 6162, 626161.
         return Map(Entries()
                        .Add(Value::Text("aa"), Value::Integer(1))
                        .Add(Value::Text("b"), Value::Integer(2))
                        .Add(Value::Integer(100), Value::Integer(3))
                        .Add(Value::Integer(-1), Value::Integer(4))
                        .Add(Value::Integer(10), Value::Integer(5)));
       },
       "a5 0a05 186403 2004 616202 62616101"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Value value = c.make();
    const auto bytes = Write(value);
    EXPECT_EQ(ToHex(bytes), ToHex(Hex(c.hex)));
    auto back = Read(bytes);
    ASSERT_TRUE(back.has_value());
    // Reading back checks the encoding against an independent path: the expected hex could match
    // while the reader disagreed about its meaning.
    EXPECT_TRUE(*back == value);
    // Values cannot be copied, so Clone is the way to duplicate one, and the copy has to compare
    // equal, nested items included.
    EXPECT_TRUE(value.Clone() == value);
  }
}

TEST(CborValue, FromMapRefusesBadAndDuplicateKeys) {
  const struct {
    const char* name;
    std::function<std::vector<MapEntry>()> entries;
    const char* text;
  } kCases[] = {
      {"byte string key",
       []() -> std::vector<MapEntry> { return Entries().Add(Value::Bytes({1}), Value::Null()); },
       "CBOR: map key must be an integer or text, found byte string"},
      {"duplicate",
       []() -> std::vector<MapEntry> {
         // The equal keys are separated by another one, so comparing neighbours in insertion order
         // would not find them.
         return Entries()
             .Add(Value::Integer(1), Value::Null())
             .Add(Value::Integer(2), Value::Null())
             .Add(Value::Integer(1), Value::Null());
       },
       "CBOR: duplicate map key"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto map = Value::FromMap(c.entries());
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error().kind, ErrorKind::kMalformed);
    // Unlike the reader's message for a duplicate, this one has no byte offset, since a built map
    // has no input to point into.
    EXPECT_EQ(map.error().text(), c.text);
  }
}

TEST(CborValue, IntegerAccessorsCoverTheRangeAndRefuseBeyondIt) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(Value::Unsigned(static_cast<std::uint64_t>(kMax)).AsInteger(), kMax);
  // Negative(n) stands for -1 - n, so the argument 2^63 - 1 gives -2^63, which is exactly
  // INT64_MIN.
  EXPECT_EQ(Value::Negative(static_cast<std::uint64_t>(kMax)).AsInteger(), kMin);
  EXPECT_EQ(Value::Integer(-7).AsInteger(), -7);
  // One step past either end, 2^63 and -2^63 - 1, must give an error rather than wrap around to a
  // value of the opposite sign.
  EXPECT_FALSE(Value::Unsigned(static_cast<std::uint64_t>(kMax) + 1).AsInteger().has_value());
  EXPECT_FALSE(Value::Negative(static_cast<std::uint64_t>(kMax) + 1).AsInteger().has_value());
  // AsUnsigned covers the upper half that AsInteger refuses, but takes no negative value, not even
  // -1.
  EXPECT_EQ(Value::Unsigned(std::numeric_limits<std::uint64_t>::max()).AsUnsigned(),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(Value::Integer(-1).AsUnsigned().has_value());
}

TEST(CborValue, RequiredMembersFailWithTheKeyNamed) {
  // {1: 2, 3: -7, -2: h'00 * 31', "fmt": h'', "x5c": [h'']}
  auto parsed =
      Read(Hex("a5 0102 0326 21581f" + std::string(62, '0') + " 63666d7440 6378356381 40"));
  ASSERT_TRUE(parsed.has_value()) << ReadErrorText(parsed.error().error);
  const Value& map = *parsed;
  const Value not_a_map = Value::Integer(1);

  EXPECT_EQ(map.GetInteger(3), -7);
  // The second argument is the exact length required. The stored string has 31 bytes, one short of
  // a coordinate, so that asking for 32 fails below.
  EXPECT_EQ(map.GetBytes(-2, 31)->size(), 31u);
  EXPECT_EQ(map.GetArray("x5c")->size(), 1u);
  // Find reports an absent key with a null pointer, whereas Get turns the same situation into an
  // error naming the key.
  EXPECT_EQ(map.Find(0), nullptr);
  EXPECT_NE(map.Find("fmt"), nullptr);

  // Lookups by key put the key in the text, integers bare and text in quotes. Errors raised on a
  // value itself, such as AsText or a lookup in a non-map, have no key to name and start with
  // "CBOR:" alone. Null and booleans share a major type, so null is described as a simple value.
  const struct {
    const char* name;
    std::function<Status()> get;
    const char* text;
  } kCases[] = {
      {"absent key", [&] { return Drop(map.Get(4)); }, "CBOR map key 4: missing"},
      {"wrong length", [&] { return Drop(map.GetBytes(-2, 32)); },
       "CBOR map key -2: expected 32 bytes, found 31"},
      {"bytes wanted, integer found", [&] { return Drop(map.GetBytes(1)); },
       "CBOR map key 1: expected byte string, found unsigned integer"},
      {"text wanted, bytes found", [&] { return Drop(map.GetText("fmt")); },
       "CBOR map key \"fmt\": expected text string, found byte string"},
      {"integer wanted, array found", [&] { return Drop(map.GetInteger("x5c")); },
       "CBOR map key \"x5c\": expected integer, found array"},
      {"map wanted, bytes found", [&] { return Drop(map.GetMap("fmt")); },
       "CBOR map key \"fmt\": expected map, found byte string"},
      {"lookup in a non-map", [&] { return Drop(not_a_map.Get(1)); },
       "CBOR: expected map, found unsigned integer"},
      {"accessor of the wrong type", [&] { return Drop(not_a_map.AsText()); },
       "CBOR: expected text string, found unsigned integer"},
      {"boolean wanted, null found", [&] { return Drop(Value::Null().AsBool()); },
       "CBOR: expected boolean, found simple value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The lambdas hold references to the map and the integer above, so they have to run while this
    // test's locals are alive.
    auto status = c.get();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().kind, ErrorKind::kMalformed);
    EXPECT_EQ(status.error().text(), c.text);
  }
}

}  // namespace
}  // namespace corvane::webauthn::cbor
