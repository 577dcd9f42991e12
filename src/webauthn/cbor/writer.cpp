// The canonical CBOR writer.
#include "webauthn/cbor/writer.h"

namespace corvane::webauthn::cbor {
namespace {

// Serialises a Value tree by recursion: AppendTo picks the major type for a node, AppendHead
// writes it with a number, length or count, and payload bytes or child items follow. Output is
// appended to the caller's vector, so bytes already there stay in front. Map entries go out in the
// order AsMap yields them, with no sorting here.
void AppendHead(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t arg) {
  const auto initial = static_cast<std::uint8_t>(major << 5);
  // Arguments below 24 share the initial byte: major 1 with argument 6 gives the single byte 0x26,
  // the integer -7.
  if (arg < 24) {
    out.push_back(static_cast<std::uint8_t>(initial | arg));
    return;
  }
  int width = 8;
  std::uint8_t info = 27;
  if (arg <= 0xFF) {
    width = 1;
    info = 24;
  } else if (arg <= 0xFFFF) {
    width = 2;
    info = 25;
  } else if (arg <= 0xFFFFFFFF) {
    width = 4;
    info = 26;
  }
  out.push_back(static_cast<std::uint8_t>(initial | info));
  // Most significant byte first: 500 under major 0 becomes 0x19 0x01 0xF4.
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(arg >> (8 * i)));
}

}  // namespace

void AppendTo(std::vector<std::uint8_t>& out, const Value& value) {
  switch (value.type()) {
    case Type::kUnsigned: AppendHead(out, 0, value.argument()); return;
    case Type::kNegative: AppendHead(out, 1, value.argument()); return;
    case Type::kBytes: {
      const auto bytes = *value.AsBytes();
      AppendHead(out, 2, bytes.size());
      out.insert(out.end(), bytes.begin(), bytes.end());
      return;
    }
    case Type::kText: {
      const auto text = *value.AsText();
      AppendHead(out, 3, text.size());
      out.insert(out.end(), text.begin(), text.end());
      return;
    }
    case Type::kArray: {
      const auto items = *value.AsArray();
      AppendHead(out, 4, items.size());
      for (const auto& item : items) AppendTo(out, item);
      return;
    }
    case Type::kMap: {
      const auto entries = *value.AsMap();
      // The head counts pairs, not items: two entries mean four encoded items after it.
      AppendHead(out, 5, entries.size());
      for (const auto& entry : entries) {
        AppendTo(out, entry.key);
        AppendTo(out, entry.value);
      }
      return;
    }
    case Type::kSimple: AppendHead(out, 7, value.argument()); return;
  }
}

std::vector<std::uint8_t> Write(const Value& value) {
  std::vector<std::uint8_t> out;
  AppendTo(out, value);
  return out;
}

}  // namespace corvane::webauthn::cbor
