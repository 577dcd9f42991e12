// A minimal ES256 authenticator for tests: makes "none" registrations and assertions with
// a fresh P-256 key, with every field exposed so a test can bend one at a time.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "crypto/ossl.h"
#include "support/test_support.h"

namespace corvane::webauthn::testing {

using test_support::Bytes;
using test_support::ToBytes;

// `more` must not be `out` itself, since a vector's insert cannot take iterators into the vector
// being grown.
inline void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline void AppendU32(Bytes& out, std::uint32_t v) {
  // Big-endian, as authenticator data needs: 0x01020304 is appended as 01 02 03 04, the cast
  // keeping the low byte of each shift.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// CBOR heads for the few shapes these tests write.
inline void Head(Bytes& out, std::uint8_t major, std::size_t n) {
  // The top three bits hold the major type and the low five the length, so a 3-byte text gets the
  // single head byte 0x63.
  if (n < 24) {
    out.push_back(static_cast<std::uint8_t>(major << 5 | n));
  } else if (n < 256) {
    // A low part of 24 says one length byte follows: a 32-byte string gets 58 20.
    out.push_back(static_cast<std::uint8_t>(major << 5 | 24));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    // A low part of 25 says two length bytes follow, high byte first. Only 16 bits of `n` are
    // written, so it must stay below 65536.
    out.push_back(static_cast<std::uint8_t>(major << 5 | 25));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
}
inline void Text(Bytes& out, std::string_view s) {
  Head(out, 3, s.size());
  Append(out, ToBytes(s));
}
inline void ByteString(Bytes& out, const Bytes& b) {
  Head(out, 2, b.size());
  Append(out, b);
}

struct SoftwareAuthenticator {
  // CoseKey and Sign both read this key, so a signature verifies under the public key exported
  // from the same object.
  crypto::EvpPkeyPtr key{EVP_EC_gen("P-256")};
  Bytes credential_id = ToBytes("test-credential-0001");
  // Written without a length, so it must stay 16 bytes or every later field shifts.
  Bytes aaguid = Bytes(16, 0x42);

  // The range skips the point's leading format byte; X is bytes 1 to 32 and Y is bytes 33 to 64.
  Bytes X() const { return Point(1, 33); }
  Bytes Y() const { return Point(33, 65); }

  // How CoseKey writes the same key: canonically, with alg before kty, or with every head
  // longer than needed (kty 2 as 18 02, alg -7 as 38 06, crv 1 as 18 01, lengths as 59 0020).
  enum class KeyForm { kCanonical, kAlgFirst, kLongHeads };

  // COSE_Key {1: 2, 3: -7, -1: 1, -2: x, -3: y}.
  Bytes CoseKey(KeyForm form = KeyForm::kCanonical) const {
    // The 59 00 20 heads are literals, so they hold only while X and Y are 32 bytes each.
    if (form == KeyForm::kLongHeads) {
      Bytes out{0xA5, 0x01, 0x18, 0x02, 0x03, 0x38, 0x06, 0x20, 0x18, 0x01, 0x21, 0x59, 0x00, 0x20};
      Append(out, X());
      Append(out, {0x22, 0x59, 0x00, 0x20});
      Append(out, Y());
      return out;
    }
    Bytes out{0xA5};
    if (form == KeyForm::kCanonical) {
      Append(out, {0x01, 0x02, 0x03, 0x26});
    } else {
      Append(out, {0x03, 0x26, 0x01, 0x02});
    }
    Append(out, {0x20, 0x01, 0x21});
    ByteString(out, X());
    out.push_back(0x22);
    ByteString(out, Y());
    return out;
  }

  // Gives 32 + 1 + 4 = 37 bytes. The flags are written as passed.
  static Bytes AuthData(std::string_view rp_id, std::uint8_t flags, std::uint32_t counter) {
    Bytes out = Hash(ToBytes(rp_id));
    out.push_back(flags);
    AppendU32(out, counter);
    return out;
  }

  // The attested-data flag, 0x40, is not added here; the caller includes it in `flags`.
  Bytes AttestedAuthData(std::string_view rp_id, std::uint8_t flags, const Bytes& cose_key) const {
    Bytes out = AuthData(rp_id, flags, 0);
    Append(out, aaguid);
    out.push_back(static_cast<std::uint8_t>(credential_id.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(credential_id.size()));
    Append(out, credential_id);
    Append(out, cose_key);
    return out;
  }

  // {"fmt": fmt, "attStmt": statement, "authData": auth_data}
  static Bytes AttestationObject(std::string_view fmt, const Bytes& statement,
                                 const Bytes& auth_data) {
    Bytes out{0xA3};
    Text(out, "fmt");
    Text(out, fmt);
    Text(out, "attStmt");
    // Copied in unwrapped, so `statement` must already be one encoded CBOR item, such as the byte
    // A0 for an empty map.
    Append(out, statement);
    Text(out, "authData");
    ByteString(out, auth_data);
    return out;
  }

  Bytes Sign(const Bytes& auth_data, const Bytes& client_data_json) const {
    Bytes data = auth_data;
    Append(data, Hash(client_data_json));
    crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    std::size_t len = 0;
    // With no output buffer this call only reports the largest possible signature size.
    EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size());
    Bytes sig(len);
    EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size());
    // A DER-encoded ECDSA signature varies in length, so the unused tail is cut off.
    sig.resize(len);
    return sig;
  }

  static Bytes Hash(const Bytes& data) {
    auto digest = crypto::Sha256(data);
    return Bytes(digest->begin(), digest->end());
  }

 private:
  Bytes Point(std::size_t from, std::size_t to) const {
    Bytes point(65);
    std::size_t len = 0;
    EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                    &len);
    return Bytes(point.begin() + static_cast<long>(from), point.begin() + static_cast<long>(to));
  }
};

}  // namespace corvane::webauthn::testing
