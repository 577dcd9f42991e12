// Strict CBOR reader for the CTAP2 profile (RFC 8949 data items as CTAP2 canonical CBOR
// restricts them), used for attestation objects, COSE keys and authenticator extensions.
//
// Policy. The input comes from a browser, so the reader accepts only what an authenticator
// legitimately sends and rejects everything else with the first error found, in input order:
//   - truncation: an item or a length that runs past the end of the input. Lengths and counts
//     are checked against the remaining input before anything is allocated, so a head claiming
//     2^63 bytes fails at once;
//   - indefinite lengths (additional information 31, and so a stray "break"): CTAP2 demands
//     definite lengths;
//   - reserved additional information 28..30 (not well-formed CBOR);
//   - tags (major type 6);
//   - duplicate map keys, judged by value: 1 and its two-byte form 0x18 0x01 are the same key;
//   - nesting deeper than kMaxNesting levels;
//   - more than kMaxItems items in one document;
//   - bytes after the top-level item (Read only; ReadPrefix reports how many it used).
// Beyond those, a few refusals stay because the Value could not hold the item faithfully or a
// later reader would misread it:
//   - floating-point numbers: the Value has no float, and nothing in WebAuthn uses one, so
//     keeping it would mean turning 2.0 into something a COSE "kty" check might take for 2;
//   - simple values other than false, true, null and undefined: unassigned, no meaning to keep;
//   - text strings that are not valid UTF-8 (RFC 3629: no overlong forms, no surrogates,
//     nothing above U+10FFFF): "fmt" and the like are compared as text, and a lenient
//     decoding downstream could read invalid bytes as another, valid name;
//   - map keys that are not integers or text strings: lookups and the duplicate check compare
//     only those, so a byte-string or array key could hide a duplicate.
// Deliberately accepted although CTAP2 canonical form excludes them:
//   - integers, lengths and counts in a longer form than needed (0x18 0x02 for 2): authenticators
//     emit them inside COSE keys. The Value holds only the number, and signatures are checked
//     over the bytes as received (AuthenticatorData keeps them), never over a re-encoding;
//   - map keys out of canonical order: real authenticators emit such COSE keys too.
// The Value keeps its map entries in canonical order, so writing it back yields the canonical
// encoding, which may be shorter than the input; ReadPrefix reports the bytes actually read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "common/error.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn::cbor {

// The top-level item is at level 1, and each element of an array or map (keys included) one
// level below its container. The deepest legitimate path, attestation object map -> attStmt
// map -> x5c array -> certificate byte string, reaches level 4; a COSE key's members are at
// level 2. Any item below level 4 is rejected.
inline constexpr int kMaxNesting = 4;

// Items in one document, containers, keys and values each counting one. The largest
// legitimate document, an attestation object with a certificate chain and a TPM statement,
// holds a few dozen; a byte string costs the same to read whatever its length, but each item
// costs an allocation and a node, so a body of a million one-byte items would cost many
// times its size in work.
inline constexpr std::size_t kMaxItems = 512;

enum class ReadError : std::uint8_t {
  kTruncated,
  kTrailingBytes,
  kIndefiniteLength,
  kReservedEncoding,
  kTag,
  kFloat,
  kUnsupportedSimple,
  kInvalidUtf8,
  kBadMapKey,
  kDuplicateMapKey,
  kTooDeep,
  kTooManyItems,
};

// A short English text per error, e.g. "duplicate map key".
std::string_view ReadErrorText(ReadError error);

struct ReadFailure {
  ReadError error;
  std::size_t offset;  // of the byte where the reader gave up (the head of the offending item)

  // kMalformed with the text "CBOR: <ReadErrorText> at byte <offset>".
  Error ToError() const;
};

template <typename T>
using ReadResult = std::expected<T, ReadFailure>;

// Exactly one data item that spans the whole input.
ReadResult<Value> Read(std::span<const std::uint8_t> input);

struct Prefix {
  Value value;
  std::size_t consumed;  // bytes of the input that the item occupies
};

// One data item at the start of the input; whatever follows it is left to the caller.
ReadResult<Prefix> ReadPrefix(std::span<const std::uint8_t> input);

}  // namespace corvane::webauthn::cbor
