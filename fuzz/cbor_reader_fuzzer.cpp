// The strict CBOR reader against the canonical writer: whatever Read accepts keeps the reader's
// policy; its canonical encoding is never longer than the input, decodes to the same value and
// is a fixed point (written again, it is byte-identical); prefix mode agrees with Read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "utf8.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/writer.h"

namespace cbor = corvane::webauthn::cbor;

// The policy, checked on the value rather than the bytes: nesting within the limit, valid
// UTF-8 texts, only the four simple values, integer or text map keys in strictly canonical
// order (so no duplicates).
void CheckPolicy(const cbor::Value& value, int level) {
  FUZZ_CHECK(level <= cbor::kMaxNesting);
  switch (value.type()) {
    case cbor::Type::kText: FUZZ_CHECK(IsValidUtf8(*value.AsText())); break;
    case cbor::Type::kSimple: FUZZ_CHECK(value.argument() >= 20 && value.argument() <= 23); break;
    case cbor::Type::kArray: {
      // Named spans: the Result that AsArray and AsMap return must outlive the loop.
      const std::span<const cbor::Value> items = *value.AsArray();
      for (const cbor::Value& item : items) CheckPolicy(item, level + 1);
      break;
    }
    case cbor::Type::kMap: {
      const cbor::Value* previous = nullptr;
      const std::span<const cbor::MapEntry> entries = *value.AsMap();
      for (const cbor::MapEntry& entry : entries) {
        FUZZ_CHECK(entry.key.is_integer() || entry.key.is_text());
        if (previous != nullptr) FUZZ_CHECK(cbor::CompareKeys(*previous, entry.key) < 0);
        previous = &entry.key;
        CheckPolicy(entry.key, level + 1);
        CheckPolicy(entry.value, level + 1);
      }
      break;
    }
    default: break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);

  auto prefix = cbor::ReadPrefix(input);
  auto whole = cbor::Read(input);
  if (prefix) {
    FUZZ_CHECK(prefix->consumed > 0 && prefix->consumed <= size);
    auto alone = cbor::Read(input.first(prefix->consumed));
    FUZZ_CHECK(alone && *alone == prefix->value);
    // Read is ReadPrefix plus "nothing after the item".
    if (prefix->consumed == size) {
      FUZZ_CHECK(whole && *whole == prefix->value);
    } else {
      FUZZ_CHECK(!whole && whole.error().error == cbor::ReadError::kTrailingBytes &&
                 whole.error().offset == prefix->consumed);
    }
  } else {
    FUZZ_CHECK(!whole && whole.error().error == prefix.error().error &&
               whole.error().offset == prefix.error().offset);
  }
  if (!whole) {
    FUZZ_CHECK(whole.error().offset <= size);
    FUZZ_CHECK(!whole.error().ToError().text().empty());
    return 0;
  }

  CheckPolicy(*whole, 1);
  const std::vector<std::uint8_t> canonical = cbor::Write(*whole);
  // Long heads in the input shrink to shortest form and map entries may move, so the bytes
  // need not match the input; they can only get shorter.
  FUZZ_CHECK(canonical.size() <= size);
  auto reread = cbor::Read(canonical);
  FUZZ_CHECK(reread && *reread == *whole);
  FUZZ_CHECK(cbor::Write(*reread) == canonical);
  FUZZ_CHECK(whole->Clone() == *whole);
  return 0;
}
