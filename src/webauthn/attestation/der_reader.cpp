// The DER TLV reader and its primitive decoders.
#include "webauthn/attestation/der_reader.h"

#include <limits>
#include <utility>

namespace corvane::webauthn::der {
namespace {

// Reads DER one element at a time from a byte span, without copying content. A single parsing
// routine checks tag, length and bounds, and the reader's methods differ in what they do with the
// element it returns: take it, demand a tag, or leave it in place. The reader moves forward only
// after success, so a failed or unmatched read leaves the same element next. Content spans point
// into the caller's buffer, which must outlive them. The decoders take content bytes alone, with
// tag and length already removed.
Error DerError(std::string text) {
  return MakeError("DER: " + std::move(text), ErrorKind::kMalformed);
}

struct Parsed {
  Element element;
  // Header and content together, so it is the distance a reader has to advance.
  std::size_t size;  // bytes of the input the element occupies
};

// Reads one TLV at the start of `in`.
Result<Parsed> ParseElement(std::span<const std::uint8_t> in) {
  std::size_t pos = 0;
  if (in.empty()) return std::unexpected(DerError("unexpected end of input"));
  // The top two bits are the class, 0x20 marks constructed and the low five bits are the number:
  // 0xA1 is constructed, context-specific 1. A low part of 31 says the number follows in further
  // bytes.
  const std::uint8_t first = in[pos++];
  Tag tag;
  tag.tag_class = static_cast<TagClass>(first >> 6);
  tag.constructed = (first & 0x20) != 0;
  tag.number = first & 0x1f;
  if (tag.number == 0x1f) {
    // High-tag-number form: base-128 digits, most significant first, no leading zero digit.
    // Four digits (28 bits) are plenty: the largest tag in use (Android's [719]) needs two.
    std::uint32_t number = 0;
    for (int digits = 0;; ++digits) {
      if (pos >= in.size()) return std::unexpected(DerError("truncated tag"));
      if (digits == 4) return std::unexpected(DerError("tag number too large"));
      const std::uint8_t b = in[pos++];
      if (digits == 0 && b == 0x80)
        return std::unexpected(DerError("tag number not in minimal form"));
      // Tag [702] arrives as BF 85 3E: the digits are 5 and 62, and 5 * 128 + 62 = 702.
      number = (number << 7) | (b & 0x7f);
      if ((b & 0x80) == 0) break;
    }
    // Numbers up to 30 fit the first byte, and DER allows no second spelling for them.
    if (number < 0x1f) return std::unexpected(DerError("tag number not in minimal form"));
    tag.number = number;
  }

  if (pos >= in.size()) return std::unexpected(DerError("truncated length"));
  const std::uint8_t len_byte = in[pos++];
  std::size_t length = len_byte;
  if (len_byte == 0x80) return std::unexpected(DerError("indefinite length"));
  if (len_byte > 0x80) {
    // Between 1 and 127 here, so in[pos] can be read below once count bytes are known to remain.
    // For example, 82 01 00 means two length bytes with the value 256.
    const std::size_t count = len_byte & 0x7f;
    // kMaxLength fits in three bytes, so four covers every length this reader accepts.
    if (count > 4) return std::unexpected(DerError("length too large"));
    if (in.size() - pos < count) return std::unexpected(DerError("truncated length"));
    if (in[pos] == 0) return std::unexpected(DerError("length not in minimal form"));
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in[pos++];
    if (length < 0x80) return std::unexpected(DerError("length not in minimal form"));
  }
  if (length > kMaxLength) return std::unexpected(DerError("length too large"));
  // Written as a subtraction because pos never exceeds in.size(), whereas pos + length could
  // overflow where std::size_t is narrow.
  if (in.size() - pos < length) return std::unexpected(DerError("content runs past the end"));

  // The second span is the content alone, the third the whole element with its header.
  Element element{tag, in.subspan(pos, length), in.subspan(0, pos + length)};
  return Parsed{element, pos + length};
}

}  // namespace

std::string Tag::ToString() const {
  const std::string n = std::to_string(number);
  // Tagged values are usually EXPLICIT (constructed); a primitive one says so, so that a
  // mismatch never reads "expected [1], found [1]".
  const std::string form = constructed ? "" : " primitive";
  switch (tag_class) {
    case TagClass::kContextSpecific: return "[" + n + "]" + form;
    case TagClass::kApplication: return "[APPLICATION " + n + "]" + form;
    case TagClass::kPrivate: return "[PRIVATE " + n + "]" + form;
    case TagClass::kUniversal: break;
  }
  static constexpr struct {
    std::uint32_t number;
    const char* name;
  } kNames[] = {{1, "BOOLEAN"},
                {2, "INTEGER"},
                {3, "BIT STRING"},
                {4, "OCTET STRING"},
                {5, "NULL"},
                {6, "OBJECT IDENTIFIER"},
                {10, "ENUMERATED"},
                {12, "UTF8String"},
                {16, "SEQUENCE"},
                {17, "SET"},
                {19, "PrintableString"}};
  std::string name = "UNIVERSAL " + n;
  for (const auto& known : kNames) {
    if (known.number == number) name = known.name;
  }
  // SEQUENCE and SET are always constructed, every other universal type here primitive.
  const bool usual = constructed == (number == 16 || number == 17);
  if (!usual) name = (constructed ? "constructed " : "primitive ") + name;
  return name;
}

Result<Element> Reader::Next() {
  auto parsed = ParseElement(rest_);
  if (!parsed) return std::unexpected(parsed.error());
  rest_ = rest_.subspan(parsed->size);
  return parsed->element;
}

// The empty case is reported separately, so that a missing element names the tag that was wanted.
// On a different tag the reader stays put.
Result<std::span<const std::uint8_t>> Reader::Next(Tag tag) {
  auto parsed = ParseElement(rest_);
  if (!parsed) {
    if (rest_.empty())
      return std::unexpected(DerError("expected " + tag.ToString() + ", found the end"));
    return std::unexpected(parsed.error());
  }
  if (parsed->element.tag != tag) {
    return std::unexpected(
        DerError("expected " + tag.ToString() + ", found " + parsed->element.tag.ToString()));
  }
  rest_ = rest_.subspan(parsed->size);
  return parsed->element.content;
}

// Absent means the end of input or another tag, and the element is then left for the next call. A
// malformed element is an error, not an absence.
Result<std::optional<std::span<const std::uint8_t>>> Reader::Optional(Tag tag) {
  if (rest_.empty()) return std::nullopt;
  auto parsed = ParseElement(rest_);
  if (!parsed) return std::unexpected(parsed.error());
  if (parsed->element.tag != tag) return std::nullopt;
  rest_ = rest_.subspan(parsed->size);
  return parsed->element.content;
}

Result<std::optional<Tag>> Reader::PeekTag() const {
  if (rest_.empty()) return std::nullopt;
  // The whole element is parsed, so a bad length or cut-off content is reported here too, not just
  // a bad tag.
  auto parsed = ParseElement(rest_);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->element.tag;
}

Status Reader::ExpectEnd() const {
  if (!rest_.empty()) return std::unexpected(DerError("unexpected data after the last element"));
  return {};
}

Result<std::int64_t> DecodeInteger(std::span<const std::uint8_t> content) {
  if (content.empty()) return std::unexpected(DerError("empty INTEGER"));
  // A first byte that merely repeats the sign of the next one is redundant: 00 7F is refused,
  // while 00 80 is needed to write 128 and FF 7F to write -129.
  if (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80) == 0) ||
                             (content[0] == 0xff && (content[1] & 0x80) != 0))) {
    return std::unexpected(DerError("INTEGER not in minimal form"));
  }
  if (content.size() > 8) return std::unexpected(DerError("INTEGER does not fit 64 bits"));
  // Starting from all ones for a negative number extends the sign: FF 7F shifts in to give -129.
  // The work is done unsigned so that the shifts are well defined.
  std::uint64_t value = (content[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
  for (std::uint8_t b : content) value = (value << 8) | b;
  return static_cast<std::int64_t>(value);
}

Result<bool> DecodeBoolean(std::span<const std::uint8_t> content) {
  if (content.size() != 1 || (content[0] != 0x00 && content[0] != 0xff)) {
    return std::unexpected(DerError("BOOLEAN must be one byte 0x00 or 0xFF"));
  }
  return content[0] == 0xff;
}

Result<std::string> DecodeObjectIdentifier(std::span<const std::uint8_t> content) {
  if (content.empty()) return std::unexpected(DerError("empty OBJECT IDENTIFIER"));
  std::string text;
  std::uint64_t arc = 0;
  bool first_arc = true;
  bool at_start = true;
  for (const std::uint8_t b : content) {
    if (at_start && b == 0x80)
      return std::unexpected(DerError("OBJECT IDENTIFIER arc not in minimal form"));
    // Tested before the shift, which would otherwise push set bits out of the top and yield a
    // wrong arc.
    if (arc > (std::numeric_limits<std::uint64_t>::max() >> 7)) {
      return std::unexpected(DerError("OBJECT IDENTIFIER arc too large"));
    }
    // Seven bits per byte, with the top bit set on all but the last: 86 48 gives 6 * 128 + 72 =
    // 840.
    arc = (arc << 7) | (b & 0x7f);
    at_start = (b & 0x80) == 0;
    if (!at_start) continue;
    if (first_arc) {
      // The first subidentifier packs two arcs: 40 * x + y, with x in 0..2.
      const std::uint64_t x = arc < 40 ? 0 : (arc < 80 ? 1 : 2);
      // Byte 2A is 42, so x is 1 and the text starts "1.2". Values from 80 up all belong to x = 2,
      // whose second arc may exceed 39: 120 gives "2.40".
      text = std::to_string(x) + "." + std::to_string(arc - 40 * x);
      first_arc = false;
    } else {
      // Two appends: gcc 12 at -O3 warns falsely (-Wrestrict) on `"." + std::to_string(arc)`.
      text += '.';
      text += std::to_string(arc);
    }
    arc = 0;
  }
  // The last byte still had its continuation bit set, so the final arc never ended.
  if (!at_start) return std::unexpected(DerError("truncated OBJECT IDENTIFIER"));
  return text;
}

// For a value that must be exactly one element: the tag has to match and nothing may follow it.
Result<std::span<const std::uint8_t>> ReadWhole(std::span<const std::uint8_t> input, Tag tag) {
  Reader reader(input);
  auto content = reader.Next(tag);
  if (!content) return std::unexpected(content.error());
  if (auto end = reader.ExpectEnd(); !end) return std::unexpected(end.error());
  return *content;
}

}  // namespace corvane::webauthn::der
