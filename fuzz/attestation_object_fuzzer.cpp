// What a registration hands the relying party: an attestation object {"fmt", "attStmt",
// "authData"} as the first CBOR item, the client data JSON after it, the authenticator data
// inside, and the format's statement check. The whole input is also tried as authenticator data.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/digest.h"
#include "fuzz_check.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/writer.h"
#include "webauthn/cose_key.h"

namespace {

namespace cbor = corvane::webauthn::cbor;
using corvane::webauthn::AuthenticatorData;

using Bytes = std::span<const std::uint8_t>;

bool Equal(Bytes a, Bytes b) { return std::ranges::equal(a, b); }

// `count` bytes of `input` from `offset`, which must lie inside it.
Bytes At(Bytes input, std::size_t offset, std::size_t count) {
  FUZZ_CHECK(offset <= input.size() && count <= input.size() - offset);
  return input.subspan(offset, count);
}

// The parsed fields say exactly what the bytes hold, and account for every byte.
void CheckConsistent(Bytes input, const AuthenticatorData& parsed) {
  FUZZ_CHECK(Equal(parsed.raw, input));
  FUZZ_CHECK(input.size() >= corvane::webauthn::kAuthenticatorDataMinLength);
  FUZZ_CHECK(Equal(parsed.rp_id_hash, input.first(32)));
  FUZZ_CHECK(parsed.flags == input[32]);
  FUZZ_CHECK(parsed.sign_count ==
             ((std::uint32_t{input[33]} << 24) | (std::uint32_t{input[34]} << 16) |
              (std::uint32_t{input[35]} << 8) | input[36]));
  FUZZ_CHECK(parsed.attested_credential.has_value() == parsed.has_attested_credential_data());
  FUZZ_CHECK(parsed.extensions.empty() != parsed.has_extensions());

  std::size_t used = corvane::webauthn::kAuthenticatorDataMinLength;
  if (const auto& attested = parsed.attested_credential) {
    FUZZ_CHECK(Equal(attested->aaguid, At(input, 37, 16)));
    const std::size_t id_length = (std::size_t{input[53]} << 8) | input[54];
    FUZZ_CHECK(attested->credential_id.size() == id_length);
    FUZZ_CHECK(id_length <= corvane::webauthn::kMaxCredentialIdLength);
    FUZZ_CHECK(Equal(attested->credential_id, At(input, 55, id_length)));
    used = 55 + id_length;
    FUZZ_CHECK(Equal(attested->public_key_raw, At(input, used, attested->public_key_raw.size())));
    used += attested->public_key_raw.size();

    // The stored key is the canonical form of the key as sent: a fixed point of the writer.
    auto as_sent = cbor::Read(attested->public_key_raw);
    auto canonical = cbor::Read(attested->public_key);
    FUZZ_CHECK(as_sent && as_sent->is_map());
    FUZZ_CHECK(canonical && *canonical == *as_sent);
    FUZZ_CHECK(cbor::Write(*canonical) == attested->public_key);
    // Long heads shrink; nothing grows.
    FUZZ_CHECK(attested->public_key.size() <= attested->public_key_raw.size());
    (void)corvane::webauthn::CoseKey::Parse(attested->public_key);
  }
  if (parsed.has_extensions()) {
    FUZZ_CHECK(Equal(parsed.extensions, At(input, used, parsed.extensions.size())));
    auto extensions = cbor::Read(parsed.extensions);
    FUZZ_CHECK(extensions && extensions->is_map());
    used += parsed.extensions.size();
  }
  FUZZ_CHECK(used == input.size());
}

// The time most fixtures were made at, so their certificates are valid.
std::chrono::system_clock::time_point FixedNow() {
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(1748779200));  // 2025-06-01T12:00:00Z
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  if (auto direct = AuthenticatorData::Parse(input)) CheckConsistent(input, *direct);

  auto item = cbor::ReadPrefix(input);
  if (!item) return 0;
  const Bytes object_bytes = input.first(item->consumed);
  const Bytes client_data_json = input.subspan(item->consumed);

  // As the registration ceremony reads it: one item spanning the attestation object.
  auto object = cbor::Read(object_bytes);
  FUZZ_CHECK(object.has_value());
  auto fmt = object->GetText("fmt");
  auto statement = object->GetMap("attStmt");
  auto auth_data_bytes = object->GetBytes("authData");
  if (!fmt || !statement || !auth_data_bytes) return 0;
  auto auth_data = AuthenticatorData::Parse(*auth_data_bytes);
  if (!auth_data) return 0;
  CheckConsistent(*auth_data_bytes, *auth_data);
  if (!auth_data->attested_credential) return 0;

  const auto verify = corvane::webauthn::FindAttestationFormat(*fmt);
  if (verify == nullptr) return 0;
  auto client_data_hash = corvane::crypto::Sha256(client_data_json);
  FUZZ_CHECK(client_data_hash.has_value());
  const corvane::webauthn::AttestationInput attestation{*auth_data, *client_data_hash, **statement,
                                                        FixedNow};
  (void)verify(attestation);
  return 0;
}
