// Canonical CBOR writer (CTAP2 canonical form): shortest heads, definite lengths, map keys in
// the bytewise order of their encodings, which a Value's maps already keep.
#pragma once

#include <cstdint>
#include <vector>

#include "webauthn/cbor/value.h"

namespace corvane::webauthn::cbor {

// Writing cannot fail: every Value is representable. Whatever Read accepts, Write re-encodes
// to bytes that Read accepts again as an equal Value.
std::vector<std::uint8_t> Write(const Value& value);
void AppendTo(std::vector<std::uint8_t>& out, const Value& value);

}  // namespace corvane::webauthn::cbor
