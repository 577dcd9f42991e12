// The strict reader: what it accepts round-trips through the canonical writer, and each rule
// of its policy rejects with its own error at the right offset.
#include "webauthn/cbor/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "webauthn/cbor/writer.h"

namespace corvane::webauthn::cbor {
namespace {

using test_support::Hex;
using test_support::ToHex;

// Each input goes through the reader and writer and back, then is read with one byte too many, in
// prefix mode, and cut at each shorter length. The table therefore needs well-formed items only;
// inputs meant to fail belong in EachPolicyRuleHasItsError.
TEST(CborReader, AcceptedItemsRoundTripAndRejectTrailingBytes) {
  // Two hex digits make a byte, so 48 characters give 24 bytes, the smallest length that no longer
  // fits in the head byte and needs 58 18.
  const std::string kBytes24(48, 'a');
  // Stand for two 32-byte coordinates, with different contents so that swapped entries would show.
  const std::string kX(64, '1'), kY(64, '2');
  const struct {
    const char* name;
    std::string hex;
    std::string canonical = "";  // what the writer gives back; empty: the input itself
  } kCases[] = {
      {"zero", "00"},
      {"largest immediate", "17"},
      {"one-byte argument", "1818"},
      {"largest one-byte", "18ff"},
      {"smallest two-byte", "190100"},
      {"smallest four-byte", "1a00010000"},
      {"smallest eight-byte", "1b0000000100000000"},
      {"2^64 - 1", "1bffffffffffffffff"},
      {"-1", "20"},
      {"-25", "3818"},
      {"-2^64", "3bffffffffffffffff"},
      {"empty byte string", "40"},
      {"byte string", "4401020304"},
      {"24-byte string", "5818" + kBytes24},
      {"empty text", "60"},
      {"text", "6449455446"},
      {"two-byte UTF-8", "62c3bc"},
      {"three-byte UTF-8", "63e282ac"},
      {"four-byte UTF-8 (U+10FFFF)", "64f48fbfbf"},
      {"empty array", "80"},
      {"nested arrays", "8301820203820405"},
      {"empty map", "a0"},
      {"COSE EC2 key layout", "a5010203262001215820" + kX + "225820" + kY},
      {"canonical key order: unsigned, negative, text", "a3010020006161f6"},
      {"simple values", "84f4f5f6f7"},
      {"deepest allowed: map, map, array, bytes",
       "a26361747400"
       "6761747453746d74"
       "a163783563"
       "8143010203"},
      {"four nested arrays around an empty one", "81818180"},
      // Heads longer than their argument needs: read for their value, written back shortest.
      {"23 in one byte", "1817", "17"},
      {"0 in eight bytes", "1b0000000000000000", "00"},
      {"255 in two bytes", "1900ff", "18ff"},
      {"65535 in four bytes", "1a0000ffff", "19ffff"},
      {"2^32-1 in eight bytes", "1b00000000ffffffff", "1affffffff"},
      {"-24 in one byte", "3817", "37"},
      {"-7 in one byte", "3806", "26"},
      {"byte string length in one byte", "580100", "4100"},
      {"32-byte string with a two-byte length", "590020" + kX, "5820" + kX},
      {"text length in four bytes", "7a0000000161", "6161"},
      {"array count in one byte", "9800", "80"},
      {"map count in two bytes", "b90000", "a0"},
      {"map key 1 in one byte", "a1 1801 00", "a1 01 00"},
      {"COSE EC2 key with long heads",
       "a5 01 1802 03 3806 20 01 21 590020" + kX + " 22 590020" + kY,
       "a5010203262001215820" + kX + "225820" + kY},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto input = Hex(c.hex);
    auto value = Read(input);
    ASSERT_TRUE(value.has_value()) << ReadErrorText(value.error().error);
    const auto canonical = c.canonical.empty() ? input : Hex(c.canonical);
    // Comparing the bytes, not just the values, proves that the writer picks the shortest head, as
    // in 1900ff coming back as 18ff.
    EXPECT_EQ(ToHex(Write(*value)), ToHex(canonical));
    auto reread = Read(canonical);
    ASSERT_TRUE(reread.has_value());
    // Equality ignores how the heads were encoded: the value read from a long form equals the one
    // read from its canonical form.
    EXPECT_TRUE(*reread == *value);

    auto appended = input;
    // 0x00 is a complete item by itself, the integer 0, so only the rule of one item per input can
    // reject it.
    appended.push_back(0x00);
    auto trailing = Read(appended);
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error().error, ReadError::kTrailingBytes);
    // The error points at the first byte after the item, not at the item's own head.
    EXPECT_EQ(trailing.error().offset, input.size());

    auto prefix = ReadPrefix(appended);
    ASSERT_TRUE(prefix.has_value());
    // The same bytes that Read refuses are accepted here, and the count tells the caller where the
    // rest begins.
    EXPECT_EQ(prefix->consumed, input.size());
    EXPECT_TRUE(prefix->value == *value);

    // CBOR is prefix-free: every proper prefix of an item is a truncated item.
    for (std::size_t n = 0; n < input.size(); ++n) {
      // Starts with zero bytes, so empty input counts as truncated too. A text cut in the middle
      // of a character, such as 62 c3, must also fail on its length before its UTF-8 is examined.
      auto cut = Read(std::span(input).first(n));
      ASSERT_FALSE(cut.has_value()) << n;
      EXPECT_EQ(cut.error().error, ReadError::kTruncated) << n;
    }
  }
}

TEST(CborReader, EachPolicyRuleHasItsError) {
  const struct {
    const char* name;
    const char* hex;
    ReadError error;
    // Position of the head of the offending item, counted from the start of the input. Invalid
    // UTF-8 is reported at the string's head, not at the bad byte, and a duplicate at the start of
    // the second key: in a2 0100 0102 that is byte 3. Nesting is refused at the first item on
    // level five, so 81818180 passes while 8181818100 fails at byte 4.
    std::size_t offset;
  } kCases[] = {
      {"empty input", "", ReadError::kTruncated, 0},
      {"argument cut short", "1901", ReadError::kTruncated, 0},
      {"byte string cut short", "4201", ReadError::kTruncated, 0},
      {"array element missing", "82 420000", ReadError::kTruncated, 4},
      {"map value missing", "a2 01420000 03", ReadError::kTruncated, 6},
      {"count beyond what the input can hold", "8201", ReadError::kTruncated, 0},
      // Lengths and counts are checked against the remaining input before allocating.
      {"byte string of 2^63 bytes", "5b800000000000000000", ReadError::kTruncated, 0},
      {"text of 2^64-1 bytes", "7bffffffffffffffff", ReadError::kTruncated, 0},
      {"array of 2^63 elements", "9b8000000000000000 00", ReadError::kTruncated, 0},
      {"map of 2^64-1 entries", "bbffffffffffffffff 0000", ReadError::kTruncated, 0},
      {"indefinite byte string", "5f4100ff", ReadError::kIndefiniteLength, 0},
      {"indefinite array", "9f01ff", ReadError::kIndefiniteLength, 0},
      {"indefinite map", "bf0102ff", ReadError::kIndefiniteLength, 0},
      {"stray break", "ff", ReadError::kIndefiniteLength, 0},
      {"indefinite integer", "1f", ReadError::kIndefiniteLength, 0},
      {"reserved additional information", "1c", ReadError::kReservedEncoding, 0},
      {"reserved length", "5e", ReadError::kReservedEncoding, 0},
      {"long length cut short", "5900", ReadError::kTruncated, 0},
      {"long length beyond the input", "590020 00", ReadError::kTruncated, 0},
      {"tag 0", "c000", ReadError::kTag, 0},
      {"tag 24 around bytes", "d81840", ReadError::kTag, 0},
      {"tag inside an array", "81c100", ReadError::kTag, 1},
      {"half float", "f93c00", ReadError::kFloat, 0},
      {"single float", "fa3f800000", ReadError::kFloat, 0},
      {"double float", "fb3ff0000000000000", ReadError::kFloat, 0},
      {"simple value 16", "f0", ReadError::kUnsupportedSimple, 0},
      {"one-byte simple value", "f820", ReadError::kUnsupportedSimple, 0},
      {"one-byte simple value cut short", "f8", ReadError::kTruncated, 0},
      {"byte FF in text", "61ff", ReadError::kInvalidUtf8, 0},
      {"lone continuation byte", "6180", ReadError::kInvalidUtf8, 0},
      {"overlong NUL", "62c080", ReadError::kInvalidUtf8, 0},
      {"overlong three-byte form", "63e08080", ReadError::kInvalidUtf8, 0},
      {"surrogate", "63eda080", ReadError::kInvalidUtf8, 0},
      {"above U+10FFFF", "64f4908080", ReadError::kInvalidUtf8, 0},
      {"sequence cut by the string's end", "62e282", ReadError::kInvalidUtf8, 0},
      {"invalid text as map key", "a161ff00", ReadError::kInvalidUtf8, 1},
      {"byte string key", "a14100 00", ReadError::kBadMapKey, 1},
      {"array key", "a18000", ReadError::kBadMapKey, 1},
      {"map key", "a1a000 00", ReadError::kBadMapKey, 1},
      {"null key", "a1f600", ReadError::kBadMapKey, 1},
      {"float key", "a1f93c0000", ReadError::kBadMapKey, 1},
      {"duplicate integer key", "a2 0100 0102", ReadError::kDuplicateMapKey, 3},
      {"duplicate text key", "a2 616101 616102", ReadError::kDuplicateMapKey, 4},
      {"duplicate apart, out of order", "a3 0300 0100 0300", ReadError::kDuplicateMapKey, 5},
      {"duplicate negative key", "a2 2000 2000", ReadError::kDuplicateMapKey, 3},
      // The same key in another head is the same key.
      {"duplicate key in a longer head", "a2 0100 180100", ReadError::kDuplicateMapKey, 3},
      {"duplicate alg label as 0x38 0x06", "a2 2601 380602", ReadError::kDuplicateMapKey, 3},
      {"duplicate text key with a long length", "a2 616101 78016102", ReadError::kDuplicateMapKey,
       4},
      {"five nested arrays", "8181818100", ReadError::kTooDeep, 4},
      {"five nested arrays, empty inside", "8181818180", ReadError::kTooDeep, 4},
      {"key at level five", "a101a101a101a10100", ReadError::kTooDeep, 7},
      {"trailing byte", "0000", ReadError::kTrailingBytes, 1},
      // The first error in input order wins.
      {"long head before a tag", "82 1817 c0", ReadError::kTag, 3},
      {"duplicate before a tag", "a2 0100 01c0", ReadError::kDuplicateMapKey, 3},
      {"tag reported before its missing content", "81 c0", ReadError::kTag, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto value = Read(Hex(c.hex));
    // Needed before the error is read; an input accepted by mistake ends the test here with its
    // name in the trace.
    ASSERT_FALSE(value.has_value());
    // The enum value alone says little in a failure, so the text of the error actually returned is
    // printed with it.
    EXPECT_EQ(value.error().error, c.error) << ReadErrorText(value.error().error);
    EXPECT_EQ(value.error().offset, c.offset);
  }
}

// An array and its elements are kMaxItems items at most; the next element is refused where
// it starts, also when the surplus hides in a map's keys and values.
TEST(CborReader, ItemBound) {
  // Builds an array with a two-byte count, 0x99, followed by n zeros of one byte each. The fixed
  // widths make item positions easy to compute: element i sits at offset 3 + i. n must fit in 16
  // bits.
  const auto array_of = [](std::size_t n) {
    std::vector<std::uint8_t> bytes = {0x99, static_cast<std::uint8_t>(n >> 8),
                                       static_cast<std::uint8_t>(n)};
    bytes.insert(bytes.end(), n, 0x00);
    return bytes;
  };
  // The array itself counts as one item, so kMaxItems - 1 elements reach the limit exactly.
  ASSERT_TRUE(Read(array_of(kMaxItems - 1)).has_value());
  auto over = Read(array_of(kMaxItems));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().error, ReadError::kTooManyItems);
  // The head takes three bytes and the kMaxItems - 1 accepted elements one each, so the refused
  // element is the last byte of the input.
  EXPECT_EQ(over.error().offset, 3 + kMaxItems - 1);

  // A map of 256 entries: 1 + 512 items, the last value one too many.
  std::vector<std::uint8_t> map = {0xb9, 0x01, 0x00};
  // Keys 0 to 255 are written with a two-byte argument even where a shorter head would do, so an
  // entry takes four bytes throughout and the map 3 + 256 * 4 = 1027. The keys are distinct, since
  // a duplicate would be refused before the limit is reached.
  for (int key = 0; key < 256; ++key) {
    map.push_back(0x19);
    map.push_back(static_cast<std::uint8_t>(key >> 8));
    map.push_back(static_cast<std::uint8_t>(key));
    map.push_back(0x00);
  }
  auto map_over = Read(map);
  ASSERT_FALSE(map_over.has_value());
  EXPECT_EQ(map_over.error().error, ReadError::kTooManyItems);
  // Item 513 is the value of the last entry, a single byte, so the offset is 1026.
  EXPECT_EQ(map_over.error().offset, map.size() - 1);
  // The count and the entries have to shrink together: fewer bytes alone would be truncated input,
  // a smaller count alone would leave trailing bytes. With the high byte cleared below, the head
  // reads 00 ff, and 1 + 510 items stay under the limit.
  map[2] = 0xff;  // 255 entries fit
  map.resize(3 + 255 * 4);
  map[1] = 0x00;
  EXPECT_TRUE(Read(map).has_value());
}

// The writer sorts keys by their encoded bytes, so 1 (01) comes before -1 (20), and integers come
// before text (61 and up). The length is part of the text head, which is why 61 62 sorts before 62
// 61 61.
TEST(CborReader, UnsortedMapKeysAreAcceptedAndWrittenSorted) {
  const struct {
    const char* name;
    const char* input;
    const char* canonical;
  } kCases[] = {
      {"integers", "a2 0300 0100", "a2 0100 0300"},
      {"negative before unsigned", "a2 2000 0100", "a2 0100 2000"},
      {"text before integer", "a2 616100 0100", "a2 0100 616100"},
      // Longer text keys sort after shorter ones, whatever their first letters.
      {"text by length first", "a2 62616100 616200", "a2 616200 62616100"},
      {"COSE key with labels in the order 3, 1, -1, -3, -2", "a5 0326 0102 2001 224100 214101",
       "a5 0102 0326 2001 214101 224100"},
      {"nested map", "a1 01 a2 0200 0100", "a1 01 a2 0100 0200"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto value = Read(Hex(c.input));
    ASSERT_TRUE(value.has_value()) << ReadErrorText(value.error().error);
    // The expected string goes through Hex and back to drop its spaces before the comparison.
    EXPECT_EQ(ToHex(Write(*value)), ToHex(Hex(c.canonical)));
    auto again = Read(Write(*value));
    ASSERT_TRUE(again.has_value());
    // The value from the unsorted input equals the one from the sorted output, so the order in
    // which keys arrived is not part of a map's identity.
    EXPECT_TRUE(*again == *value);
  }
}

TEST(CborReader, PrefixModeLeavesWhatFollows) {
  // A COSE key followed by an extensions map, as in authenticator data.
  const auto input = Hex("a3 0102 0326 2001 a1 6b6372656450726f74656374 02");
  auto first = ReadPrefix(input);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->consumed, 7u);
  // Continues exactly where the first item ended. The two counts must add up to the whole input,
  // so no byte is skipped or read twice.
  auto second = ReadPrefix(std::span(input).subspan(first->consumed));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->consumed + second->consumed, input.size());

  // Long heads count with the bytes they take, not with their canonical size.
  const auto long_heads = Hex("a3 01 1802 03 3806 20 01 a1 6b6372656450726f74656374 02");
  auto key = ReadPrefix(long_heads);
  ASSERT_TRUE(key.has_value());
  // One byte for the map head, three each for 01 1802 and 03 3806, two for 20 01. The canonical
  // form is 7 bytes, and using that size would start the next read inside this key.
  EXPECT_EQ(key->consumed, 9u);
  EXPECT_EQ(ToHex(Write(key->value)), "a3010203262001");
  auto rest = ReadPrefix(std::span(long_heads).subspan(key->consumed));
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(key->consumed + rest->consumed, long_heads.size());

  // Errors in prefix mode still come from the item itself, at offsets within the input.
  auto bad = ReadPrefix(Hex("82 01 c0 00"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().error, ReadError::kTag);
  // The tag is the third byte. The unread 00 behind it plays no part, because the array is
  // abandoned at the tag.
  EXPECT_EQ(bad.error().offset, 2u);
}

TEST(CborReader, ErrorTextNamesRuleAndOffset) {
  // The second key 1 starts at byte 3, after the map head and the first entry; ToError has to
  // carry both the rule and that offset into the text.
  auto value = Read(Hex("a2 0100 0102"));
  ASSERT_FALSE(value.has_value());
  const Error e = value.error().ToError();
  EXPECT_EQ(e.kind, ErrorKind::kMalformed);
  EXPECT_EQ(e.text(), "CBOR: duplicate map key at byte 3");
}

// Every single-bit flip of a real attestation object: whatever the reader still accepts, the
// writer re-encodes into bytes the reader accepts as the same value.
TEST(CborReader, BitFlipsOfARealAttestationObjectKeepTheRoundTrip) {
  const auto vector = test_support::ReadFixture("webauthn/registration-packed-es256-w3c-1.json");
  const auto original = test_support::FromBase64Url(
      vector["body"]["response"]["attestationObject"].get<std::string>());
  // The unmodified object must be readable, or the flips would only be testing inputs that were
  // broken to begin with.
  ASSERT_TRUE(Read(original).has_value());
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      // A fresh copy for each flip keeps the mutations independent, so an input differs from the
      // original in exactly one bit.
      auto mutated = original;
      mutated[i] ^= static_cast<std::uint8_t>(1u << bit);
      auto value = Read(mutated);
      // Rejection is a legitimate outcome of a flip, and which error it gives is not checked here;
      // only accepted inputs have a round trip to verify.
      if (!value) continue;
      ++accepted;
      auto again = Read(Write(*value));
      ASSERT_TRUE(again.has_value()) << "byte " << i << " bit " << bit;
      // Values are compared rather than bytes, because a flip may leave a long head or unsorted
      // keys that the writer then normalizes.
      ASSERT_TRUE(*again == *value) << "byte " << i << " bit " << bit;
    }
  }
  EXPECT_GT(accepted, 0u);  // flips inside byte strings stay well-formed
}

}  // namespace
}  // namespace corvane::webauthn::cbor
