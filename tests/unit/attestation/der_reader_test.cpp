// The strict DER reader: what it accepts, every DER rule it enforces with its error text,
// and the primitive decoders.
#include "webauthn/attestation/der_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace corvane::webauthn {
namespace {

using test_support::Hex;

// Each input is exactly one element, so the content size, the encoding size and the empty reader
// together show that Next took the header and content and nothing else.
TEST(DerReader, Elements) {
  // The first byte holds class, constructed bit and number. Number bits 1f announce a long form in
  // base 128: bf 85 3d gives 5 * 128 + 61 = 701, and 5f 81 00 gives 1 * 128 + 0 = 128. 31 is the
  // first number that needs this form.
  const struct {
    const char* input;
    der::Tag tag;
    std::size_t content_size;
  } cases[] = {
      {"02 01 05", der::kInteger, 1},
      {"30 00", der::kSequence, 0},
      {"04 81 80" /* + 128 bytes */, der::kOctetString, 128},
      {"a1 02 04 00", der::ContextTag(1), 2},
      {"81 00", der::ContextTag(1, false), 0},
      {"bf 85 3d 00", der::ContextTag(701), 0},  // Android's [701] creationDateTime
      {"9f 1f 00", der::ContextTag(31, false), 0},
      {"5f 81 00 00", der::Tag{der::TagClass::kApplication, false, 128}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::uint8_t> input = Hex(c.input);
    // The 128-byte row leaves its content out of the text, and zero bytes are appended here. Its
    // length is 81 80, since 128 is the first length that no longer fits the short form.
    input.resize(input.size() + (c.content_size == 128 ? 128 : 0));
    der::Reader reader(input);
    auto element = reader.Next();
    ASSERT_TRUE(element.has_value()) << element.error().text();
    EXPECT_EQ(element->tag, c.tag);
    EXPECT_EQ(element->content.size(), c.content_size);
    // The encoding includes the header: for 02 01 05 it is 3 bytes while the content is 1.
    EXPECT_EQ(element->encoding.size(), input.size());
    EXPECT_TRUE(reader.empty());
  }
}

TEST(DerReader, RejectsWhatDerForbids) {
  // Length 5 must use the short form, and 00 80 has a leading zero byte, so both are not minimal,
  // while 01 00 (256) is minimal and fails for lack of content. The too-large rows have no content
  // either, so the size limit has to be checked before the content is looked for. The last row's
  // tag number is five groups of seven set bits, 2^35 - 1.
  const struct {
    const char* input;
    const char* error;
  } cases[] = {
      {"", "DER: unexpected end of input"},
      {"02", "DER: truncated length"},
      {"02 02 00", "DER: content runs past the end"},
      {"1f", "DER: truncated tag"},
      {"1f 81", "DER: truncated tag"},
      {"30 80 00 00", "DER: indefinite length"},
      {"04 81 05 00 00 00 00 00", "DER: length not in minimal form"},
      {"04 82 00 80", "DER: length not in minimal form"},
      {"04 84 01 00 00 00", "DER: length too large"},  // 16 MiB, over kMaxLength
      {"04 85 01 00 00 00 00", "DER: length too large"},
      {"04 83 ff ff ff", "DER: length too large"},
      {"04 82 01 00", "DER: content runs past the end"},
      {"9f 80 01 00", "DER: tag number not in minimal form"},
      {"9f 1e 00", "DER: tag number not in minimal form"},  // 30 fits the short form
      {"9f ff ff ff ff 7f 00", "DER: tag number too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::vector<std::uint8_t> input = Hex(c.input);
    der::Reader reader(input);
    auto element = reader.Next();
    ASSERT_FALSE(element.has_value());
    EXPECT_EQ(element.error().text(), c.error);
    EXPECT_EQ(element.error().kind, ErrorKind::kMalformed);
  }
}

// One reader walks the members from front to back, so the steps depend on their order: a
// successful read moves on to the next member, while an absent Optional, a PeekTag and a failed
// Next must leave the reader where it was.
TEST(DerReader, TaggedReadsAndOptionalMembers) {
  // SEQUENCE { INTEGER 1, [0] EXPLICIT BOOLEAN TRUE, OCTET STRING 'ab' }
  const std::vector<std::uint8_t> input = Hex("30 0c 02 01 01 a0 03 01 01 ff 04 02 61 62");
  // ReadWhole yields the content without its header, here 0c = 12 bytes: 3 for the INTEGER, 5 for
  // the tagged BOOLEAN and 4 for the OCTET STRING.
  auto body = der::ReadWhole(input, der::kSequence);
  ASSERT_TRUE(body.has_value()) << body.error().text();
  der::Reader reader(*body);

  // The result has two layers: the outer one tells whether reading worked, the inner one whether
  // the member was there. Absence counts as success.
  auto absent = reader.Optional(der::ContextTag(0));  // an INTEGER comes first
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  EXPECT_EQ(*der::DecodeInteger(*reader.Next(der::kInteger)), 1);

  auto peeked = reader.PeekTag();
  ASSERT_TRUE(peeked.has_value() && peeked->has_value());
  EXPECT_EQ(**peeked, der::ContextTag(0));
  auto present = reader.Optional(der::ContextTag(0));
  ASSERT_TRUE(present.has_value() && present->has_value());
  // Explicit tagging wraps a complete element, so the content of [0] is 01 01 ff and needs a
  // ReadWhole of its own before the BOOLEAN can be decoded.
  EXPECT_EQ(*der::DecodeBoolean(*der::ReadWhole(**present, der::kBoolean)), true);

  auto wrong = reader.Next(der::kInteger);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), "DER: expected INTEGER, found OCTET STRING");
  EXPECT_EQ(reader.Next(der::kOctetString)->size(), 2u);  // the failed read consumed nothing
  EXPECT_TRUE(reader.ExpectEnd().has_value());

  // At the end the three reads differ: Next with a tag fails, whereas Optional and PeekTag succeed
  // with nothing inside.
  auto past_end = reader.Next(der::kSequence);
  ASSERT_FALSE(past_end.has_value());
  EXPECT_EQ(past_end.error().text(), "DER: expected SEQUENCE, found the end");
  EXPECT_FALSE(reader.Optional(der::kSequence)->has_value());
  EXPECT_FALSE(reader.PeekTag()->has_value());

  std::vector<std::uint8_t> trailing = input;
  // The SEQUENCE still states 12 content bytes, so the extra byte lies outside it and only the
  // check for leftover input can notice it.
  trailing.push_back(0x00);
  auto whole = der::ReadWhole(trailing, der::kSequence);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().text(), "DER: unexpected data after the last element");
}

TEST(DerReader, TagNamesInErrorTexts) {
  // A universal type's usual form goes unmentioned and a departure from it is spelt out. Context
  // tags work the other way round: constructed is the silent form. Number 23 has no name here and
  // falls back to class and number.
  const struct {
    der::Tag tag;
    const char* text;
  } names[] = {
      {der::kSequence, "SEQUENCE"},
      {der::Tag{der::TagClass::kUniversal, false, 16}, "primitive SEQUENCE"},
      {der::Tag{der::TagClass::kUniversal, true, 4}, "constructed OCTET STRING"},
      {der::ContextTag(1), "[1]"},
      {der::ContextTag(1, false), "[1] primitive"},
      {der::Tag{der::TagClass::kPrivate, true, 2}, "[PRIVATE 2]"},
      {der::Tag{der::TagClass::kUniversal, false, 23}, "UNIVERSAL 23"},
  };
  for (const auto& name : names) EXPECT_EQ(name.tag.ToString(), name.text);
}

TEST(DerReader, Integers) {
  // Content is big-endian two's complement, and a first byte that merely repeats the sign is
  // refused. 00 80 needs its zero, as 80 alone is -128, but 00 7f does not. ff 7f is -256 + 127 =
  // -129. The nine-byte row is minimal too, but its value is 2^63, one above the largest int64.
  const struct {
    const char* content;
    std::optional<std::int64_t> value;
    const char* error;
  } cases[] = {
      {"00", 0, nullptr},
      {"7f", 127, nullptr},
      {"00 80", 128, nullptr},
      {"ff", -1, nullptr},
      {"80", -128, nullptr},
      {"ff 7f", -129, nullptr},
      {"7f ff ff ff ff ff ff ff", std::numeric_limits<std::int64_t>::max(), nullptr},
      {"80 00 00 00 00 00 00 00", std::numeric_limits<std::int64_t>::min(), nullptr},
      {"", std::nullopt, "DER: empty INTEGER"},
      {"00 7f", std::nullopt, "DER: INTEGER not in minimal form"},
      {"ff 80", std::nullopt, "DER: INTEGER not in minimal form"},
      {"00 80 00 00 00 00 00 00 00", std::nullopt, "DER: INTEGER does not fit 64 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto value = der::DecodeInteger(Hex(c.content));
    // The optional decides which branch runs; error is null in the rows that carry a value and
    // must not be compared there.
    if (c.value) {
      ASSERT_TRUE(value.has_value()) << value.error().text();
      EXPECT_EQ(*value, *c.value);
    } else {
      ASSERT_FALSE(value.has_value());
      EXPECT_EQ(value.error().text(), c.error);
    }
  }
}

TEST(DerReader, Booleans) {
  EXPECT_EQ(der::DecodeBoolean(Hex("ff")), true);
  EXPECT_EQ(der::DecodeBoolean(Hex("00")), false);
  // DER narrows BER here: 01 would be true under BER, but the one DER encoding of true is ff. The
  // other rows are too short and too long.
  for (const char* content : {"01", "", "ff ff"}) {
    SCOPED_TRACE(content);
    auto value = der::DecodeBoolean(Hex(content));
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().text(), "DER: BOOLEAN must be one byte 0x00 or 0xFF");
  }
}

TEST(DerReader, ObjectIdentifiers) {
  // The first two arcs share one number, 40 * first + second: 2a is 42, so 1.2. Under arc 2 the
  // second may exceed 39, so 88 37 = 8 * 128 + 55 = 1079 gives 2.999. In the second row 82 e5 1c
  // is 2 * 16384 + 101 * 128 + 28 = 45724. The last row's arc is 2 * 2^63 = 2^64, one more than 64
  // bits hold.
  const struct {
    const char* content;
    const char* text;  // the dotted OID, or the error
    bool ok;
  } cases[] = {
      {"2a 86 48 86 f7 63 64 08 02", "1.2.840.113635.100.8.2", true},
      {"2b 06 01 04 01 82 e5 1c 01 01 04", "1.3.6.1.4.1.45724.1.1.4", true},
      {"55 1d 13", "2.5.29.19", true},
      {"67 81 05 08 03", "2.23.133.8.3", true},
      {"27", "0.39", true},
      {"88 37", "2.999", true},
      {"81 80 80 80 80 80 80 80 80 00", "2.9223372036854775728", true},  // 2^63 - 80
      {"", "DER: empty OBJECT IDENTIFIER", false},
      {"2a 86", "DER: truncated OBJECT IDENTIFIER", false},
      {"2a 80 01", "DER: OBJECT IDENTIFIER arc not in minimal form", false},
      {"2a 82 80 80 80 80 80 80 80 80 00", "DER: OBJECT IDENTIFIER arc too large", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto oid = der::DecodeObjectIdentifier(Hex(c.content));
    if (c.ok) {
      ASSERT_TRUE(oid.has_value()) << oid.error().text();
      EXPECT_EQ(*oid, c.text);
    } else {
      ASSERT_FALSE(oid.has_value());
      EXPECT_EQ(oid.error().text(), c.text);
    }
  }
}

}  // namespace
}  // namespace corvane::webauthn
