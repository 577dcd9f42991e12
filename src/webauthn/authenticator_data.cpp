// Authenticator data parsing: fixed header, then the parts the AT and ED flags announce.
#include "webauthn/authenticator_data.h"

#include <algorithm>
#include <string>

#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/writer.h"

namespace corvane::webauthn {
namespace {

constexpr std::size_t kAaguidLength = 16;
constexpr std::size_t kCredentialIdLengthSize = 2;

// Gives each failure raised directly in this parser the same prefix and kind; the result converts
// to any Result return type.
std::unexpected<Error> Malformed(const std::string& what) {
  return Fail("authenticator data: " + what, ErrorKind::kMalformed);
}

// One CBOR map at the start of `rest`; `what` names it in errors.
Result<cbor::Prefix> ReadMap(std::span<const std::uint8_t> rest, const std::string& what) {
  auto item = cbor::ReadPrefix(rest);
  if (!item)
    return std::unexpected(Wrap("authenticator data: " + what + ": ", item.error().ToError()));
  // An item can be well formed and still not fit: the single byte 0x01 passes ReadPrefix as the
  // integer 1 and is refused here.
  if (!item->value.is_map()) return Malformed(what + " is not a CBOR map");
  return std::move(*item);
}

}  // namespace

// Reads front to back: `rest` is the unread remainder, and each part is cut off it once taken, so
// the steps must stay in wire order. The first failure returns an error, and no partly filled
// result gets out.
Result<AuthenticatorData> AuthenticatorData::Parse(std::span<const std::uint8_t> data) {
  if (data.size() < kAuthenticatorDataMinLength) {
    return Malformed(std::to_string(data.size()) + " bytes, at least 37 expected");
  }
  AuthenticatorData out;
  out.raw.assign(data.begin(), data.end());
  std::copy_n(data.begin(), out.rp_id_hash.size(), out.rp_id_hash.begin());
  out.flags = data[32];
  // Each byte is widened before it is shifted; 00 00 01 02 gives 258.
  out.sign_count = (std::uint32_t{data[33]} << 24) | (std::uint32_t{data[34]} << 16) |
                   (std::uint32_t{data[35]} << 8) | std::uint32_t{data[36]};
  std::span<const std::uint8_t> rest = data.subspan(kAuthenticatorDataMinLength);

  if (out.has_attested_credential_data()) {
    // These 18 bytes are checked together, which is what makes reading rest[16] and rest[17] below
    // valid.
    if (rest.size() < kAaguidLength + kCredentialIdLengthSize) {
      return Malformed("attested credential data flag set but the data is missing or truncated");
    }
    AttestedCredentialData attested;
    std::copy_n(rest.begin(), kAaguidLength, attested.aaguid.begin());
    const std::size_t id_length = (std::size_t{rest[16]} << 8) | rest[17];
    rest = rest.subspan(kAaguidLength + kCredentialIdLengthSize);
    // Tested before the truncation check, so a claimed length of 1024 gets this error however few
    // bytes follow.
    if (id_length > kMaxCredentialIdLength) {
      return Malformed("credential ID of " + std::to_string(id_length) +
                       " bytes, at most 1023 allowed");
    }
    if (rest.size() < id_length) return Malformed("credential ID truncated");
    attested.credential_id.assign(rest.begin(),
                                  rest.begin() + static_cast<std::ptrdiff_t>(id_length));
    rest = rest.subspan(id_length);
    auto key = ReadMap(rest, "credential public key");
    if (!key) return std::unexpected(key.error());
    // Copied before `rest` moves on. `consumed` counts input bytes, so heads longer than needed
    // and the original key order are kept here.
    attested.public_key_raw.assign(rest.begin(),
                                   rest.begin() + static_cast<std::ptrdiff_t>(key->consumed));
    attested.public_key = cbor::Write(key->value);
    rest = rest.subspan(key->consumed);
    out.attested_credential = std::move(attested);
  }

  if (out.has_extensions()) {
    if (rest.empty()) return Malformed("extension data flag set but no extensions follow");
    auto extensions = ReadMap(rest, "extensions");
    if (!extensions) return std::unexpected(extensions.error());
    out.extensions.assign(rest.begin(),
                          rest.begin() + static_cast<std::ptrdiff_t>(extensions->consumed));
    rest = rest.subspan(extensions->consumed);
  }

  // With neither flag set, a 38-byte input leaves one byte over and fails here.
  if (!rest.empty()) {
    return Malformed(std::to_string(rest.size()) + " unexpected bytes after the last part");
  }
  return out;
}

}  // namespace corvane::webauthn
