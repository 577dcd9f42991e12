// The strict CTAP2-profile reader: a recursive descent bounded by kMaxNesting.
#include "webauthn/cbor/reader.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.h"

namespace corvane::webauthn::cbor {
namespace {

bool IsValidUtf8(std::span<const std::uint8_t> s) {
  return corvane::IsValidUtf8({reinterpret_cast<const char*>(s.data()), s.size()});
}

// Makes a single forward pass over the input. Item reads one data item: Head decodes its first
// bytes, then arrays recurse directly and maps go through MapBody. The nesting level travels as a
// parameter, while pos_ and items_ are shared by all levels. A nested failure is handed up
// unchanged, so the reported offset is that of the innermost item at fault.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> input) : in_(input) {}

  ReadResult<Value> Item(int level) {
    const std::size_t start = pos_;
    // Must come first: Head reads in_[pos_] with no bounds check of its own.
    if (pos_ >= in_.size()) return Failure(ReadError::kTruncated, start);
    if (level > kMaxNesting) return Failure(ReadError::kTooDeep, start);
    // Counted before the head is read, so item 513 fails wherever in the tree it sits.
    if (++items_ > kMaxItems) return Failure(ReadError::kTooManyItems, start);
    auto head = Head();
    if (!head) return std::unexpected(head.error());
    const std::uint64_t arg = head->argument;
    switch (head->major) {
      case 0: return Value::Unsigned(arg);
      // The argument is kept as it is: 0x20 carries 0 and means -1. Subtracting here could leave
      // the 64-bit range.
      case 1: return Value::Negative(arg);
      case 2:
      case 3: {
        // Compared as 64-bit numbers first; once it passes, the cast to size_t below cannot lose
        // bits.
        if (arg > Remaining()) return Failure(ReadError::kTruncated, start);
        const auto bytes = in_.subspan(pos_, static_cast<std::size_t>(arg));
        pos_ += bytes.size();
        if (head->major == 2) return Value::Bytes({bytes.begin(), bytes.end()});
        if (!IsValidUtf8(bytes)) return Failure(ReadError::kInvalidUtf8, start);
        return Value::Text({bytes.begin(), bytes.end()});
      }
      case 4: {
        // Every element takes at least one byte.
        if (arg > Remaining()) return Failure(ReadError::kTruncated, start);
        Value::Array items;
        // A count of 0 skips the loop and gives an empty array.
        for (std::uint64_t i = 0; i < arg; ++i) {
          auto item = Item(level + 1);
          if (!item) return item;
          items.push_back(std::move(*item));
        }
        return Value::FromArray(std::move(items));
      }
      case 5: return MapBody(arg, level, start);
      // Only major type 7 gets this far, because Head has already refused tags.
      default: return Value(std::move(head->simple));
    }
  }

  std::size_t position() const { return pos_; }

 private:
  struct ItemHead {
    std::uint8_t major = 0;
    std::uint64_t argument = 0;
    Value simple;  // major type 7 only
  };

  static std::unexpected<ReadFailure> Failure(ReadError error, std::size_t offset) {
    return std::unexpected(ReadFailure{error, offset});
  }

  std::size_t Remaining() const { return in_.size() - pos_; }

  // The initial byte and its argument. Tags, floats and all major-type-7 items except the
  // four admitted simple values are refused here, before their payload is looked at.
  ReadResult<ItemHead> Head() {
    // On success pos_ ends just past the head; on failure it has not moved.
    const std::size_t start = pos_;
    const std::uint8_t initial = in_[pos_];
    ItemHead head;
    // The top three bits are the major type, the low five the additional information: 0x65 splits
    // into 3 and 5.
    head.major = static_cast<std::uint8_t>(initial >> 5);
    const std::uint8_t info = initial & 0x1F;
    if (head.major == 6) return Failure(ReadError::kTag, start);
    if (head.major == 7) {
      if (info >= 20 && info <= 23) {
        ++pos_;
        switch (static_cast<Simple>(info)) {
          case Simple::kFalse: head.simple = Value::Bool(false); break;
          case Simple::kTrue: head.simple = Value::Bool(true); break;
          case Simple::kNull: head.simple = Value::Null(); break;
          case Simple::kUndefined: head.simple = Value::Undefined(); break;
        }
        return head;
      }
      if (info < 24) return Failure(ReadError::kUnsupportedSimple, start);
      if (info == 24) {
        // The code of such a simple value sits in the next byte, so a missing byte is reported as
        // truncation, not as an unsupported value.
        if (Remaining() < 2) return Failure(ReadError::kTruncated, start);
        return Failure(ReadError::kUnsupportedSimple, start);
      }
      // 25 to 27 are the half, single and double floats. 28 to 31 fall through to the checks
      // shared with the other major types.
      if (info <= 27) return Failure(ReadError::kFloat, start);
    }
    if (info < 24) {
      head.argument = info;
      ++pos_;
      return head;
    }
    if (info >= 28 && info <= 30) return Failure(ReadError::kReservedEncoding, start);
    if (info == 31) return Failure(ReadError::kIndefiniteLength, start);
    const std::size_t width = std::size_t{1} << (info - 24);  // 1, 2, 4 or 8 bytes follow
    // Remaining() still includes the initial byte, so it is at least 1 and the subtraction cannot
    // wrap.
    if (Remaining() - 1 < width) return Failure(ReadError::kTruncated, start);
    std::uint64_t arg = 0;
    // Big-endian: 0x19 0x01 0x00 gives 256.
    for (std::size_t i = 1; i <= width; ++i) arg = (arg << 8) | in_[pos_ + i];
    // A longer head than the argument needs is accepted (see the policy): only its value counts.
    pos_ += 1 + width;
    head.argument = arg;
    return head;
  }

  ReadResult<Value> MapBody(std::uint64_t count, int level, std::size_t start) {
    // Every entry takes at least two bytes.
    if (count > Remaining() / 2) return Failure(ReadError::kTruncated, start);
    Value::Map entries;
    // Indices into `entries`, ordered by key, to find a duplicate the moment its key is read.
    const auto by_key = [&entries](std::size_t a, std::size_t b) {
      return CompareKeys(entries[a].key, entries[b].key) < 0;
    };
    // Holds indices rather than pointers, so it stays valid when `entries` reallocates.
    std::set<std::size_t, decltype(by_key)> seen(by_key);
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::size_t key_start = pos_;
      // This check and the next repeat those in Item because the key's first byte is peeked at
      // before Item runs. The depth test comes before the type test, so a key that fails both is
      // reported as too deep.
      if (pos_ >= in_.size()) return Failure(ReadError::kTruncated, key_start);
      if (level + 1 > kMaxNesting) return Failure(ReadError::kTooDeep, key_start);
      const int key_major = in_[pos_] >> 5;
      if (key_major != 0 && key_major != 1 && key_major != 3) {
        return Failure(ReadError::kBadMapKey, key_start);
      }
      auto key = Item(level + 1);
      if (!key) return key;
      // The key has to be in `entries` before the insert below, since the comparator looks it up
      // by index. The null value is a placeholder until the real one is read.
      entries.push_back(MapEntry{std::move(*key), Value()});
      if (!seen.insert(entries.size() - 1).second) {
        return Failure(ReadError::kDuplicateMapKey, key_start);
      }
      auto value = Item(level + 1);
      if (!value) return value;
      // Still this key's entry: a nested map fills its own `entries`.
      entries.back().value = std::move(*value);
    }
    // Keys are integers or text and distinct, so this only sorts.
    auto map = Value::FromMap(std::move(entries));
    // Dereferenced unchecked because FromMap fails only on a bad key type or a duplicate, and the
    // loop has ruled out both.
    return std::move(*map);
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::size_t items_ = 0;
};

}  // namespace

std::string_view ReadErrorText(ReadError error) {
  switch (error) {
    case ReadError::kTruncated: return "truncated item";
    case ReadError::kTrailingBytes: return "trailing bytes after the item";
    case ReadError::kIndefiniteLength: return "indefinite length";
    case ReadError::kReservedEncoding: return "reserved additional information";
    case ReadError::kTag: return "tags are not allowed";
    case ReadError::kFloat: return "floating-point numbers are not allowed";
    case ReadError::kUnsupportedSimple: return "unsupported simple value";
    case ReadError::kInvalidUtf8: return "text string is not valid UTF-8";
    case ReadError::kBadMapKey: return "map key is not an integer or text string";
    case ReadError::kDuplicateMapKey: return "duplicate map key";
    case ReadError::kTooDeep: return "nesting too deep";
    case ReadError::kTooManyItems: return "too many items";
  }
  return "unknown error";
}

Error ReadFailure::ToError() const {
  return MakeError(
      "CBOR: " + std::string(ReadErrorText(error)) + " at byte " + std::to_string(offset),
      ErrorKind::kMalformed);
}

ReadResult<Prefix> ReadPrefix(std::span<const std::uint8_t> input) {
  Parser parser(input);
  // The top-level item is level 1, and a fresh Parser starts the item count at zero.
  auto value = parser.Item(1);
  if (!value) return std::unexpected(value.error());
  return Prefix{std::move(*value), parser.position()};
}

ReadResult<Value> Read(std::span<const std::uint8_t> input) {
  auto prefix = ReadPrefix(input);
  if (!prefix) return std::unexpected(prefix.error());
  // For 0x01 0x02 the item takes one byte, so the error points at byte 1, the first one left over.
  if (prefix->consumed != input.size()) {
    return std::unexpected(ReadFailure{ReadError::kTrailingBytes, prefix->consumed});
  }
  return std::move(prefix->value);
}

}  // namespace corvane::webauthn::cbor
