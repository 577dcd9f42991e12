// der::Reader, which walks DER elements one level at a time, and the decoders of their
// primitive contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"

namespace corvane::webauthn::der {

// A strict reader of DER TLVs (ITU-T X.690), for extension values OpenSSL has no type for
// (the Apple nonce, the Android key description). It rejects, with kMalformed:
//   - truncation: a tag, length or content that runs past the end of the input;
//   - indefinite lengths and long-form lengths that are not minimal (DER allows neither);
//   - lengths above kMaxLength;
//   - high tag numbers not in minimal form or above 2^28 - 1; tag numbers 0..30 written in
//     high-tag form.
// A Reader never recurses: it reads the elements of one level, one after another. To go
// inside a constructed element, build a Reader on its content; nesting is therefore bounded
// by the calling code's own structure.
inline constexpr std::size_t kMaxLength = 1u << 20;

enum class TagClass : std::uint8_t {
  kUniversal = 0,
  kApplication = 1,
  kContextSpecific = 2,
  kPrivate = 3
};

struct Tag {
  TagClass tag_class = TagClass::kUniversal;
  bool constructed = false;
  std::uint32_t number = 0;

  friend bool operator==(const Tag&, const Tag&) = default;
  // For error texts: "SEQUENCE", "INTEGER", "[1]" (constructed), "[1] primitive",
  // "[APPLICATION 3]", "UNIVERSAL 23", "constructed OCTET STRING", ...
  std::string ToString() const;
};

inline constexpr Tag kBoolean{TagClass::kUniversal, false, 1};
inline constexpr Tag kInteger{TagClass::kUniversal, false, 2};
inline constexpr Tag kBitString{TagClass::kUniversal, false, 3};
inline constexpr Tag kOctetString{TagClass::kUniversal, false, 4};
inline constexpr Tag kNull{TagClass::kUniversal, false, 5};
inline constexpr Tag kObjectIdentifier{TagClass::kUniversal, false, 6};
inline constexpr Tag kEnumerated{TagClass::kUniversal, false, 10};
inline constexpr Tag kUtf8String{TagClass::kUniversal, false, 12};
inline constexpr Tag kPrintableString{TagClass::kUniversal, false, 19};
inline constexpr Tag kSequence{TagClass::kUniversal, true, 16};
inline constexpr Tag kSet{TagClass::kUniversal, true, 17};

// [number] as a context-specific tag; EXPLICIT tagging (and IMPLICIT tagging of a constructed
// type) is constructed, IMPLICIT tagging of a primitive type is not.
constexpr Tag ContextTag(std::uint32_t number, bool constructed = true) {
  return Tag{TagClass::kContextSpecific, constructed, number};
}

struct Element {
  Tag tag;
  std::span<const std::uint8_t> content;   // the value bytes
  std::span<const std::uint8_t> encoding;  // tag, length and value: the whole TLV
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : rest_(input) {}

  bool empty() const { return rest_.empty(); }

  // The next element, whatever its tag.
  Result<Element> Next();
  // The next element's content; fails when the element's tag is not `tag`.
  Result<std::span<const std::uint8_t>> Next(Tag tag);
  // The next element's content when its tag is `tag`; nullopt, consuming nothing, when the
  // input is empty or the next element has another tag. For OPTIONAL and DEFAULT members.
  Result<std::optional<std::span<const std::uint8_t>>> Optional(Tag tag);
  // The next element's tag without consuming it; nullopt when the input is empty.
  Result<std::optional<Tag>> PeekTag() const;
  // Fails when bytes are left: for the end of a SEQUENCE's content or of a whole value.
  Status ExpectEnd() const;

 private:
  std::span<const std::uint8_t> rest_;
};

// Decoders of a primitive element's content (as Reader::Next(tag) returns it), strict DER:
// an INTEGER's content is non-empty and minimal; a BOOLEAN is one byte 0x00 or 0xFF.
Result<std::int64_t> DecodeInteger(std::span<const std::uint8_t> content);  // fits int64_t
Result<bool> DecodeBoolean(std::span<const std::uint8_t> content);
// An OBJECT IDENTIFIER as dotted text, "1.2.840.113635.100.8.2". Each arc fits 64 bits.
Result<std::string> DecodeObjectIdentifier(std::span<const std::uint8_t> content);

// One whole DER value `input` of tag `tag`, with nothing after it: its content.
Result<std::span<const std::uint8_t>> ReadWhole(std::span<const std::uint8_t> input, Tag tag);

}  // namespace corvane::webauthn::der
