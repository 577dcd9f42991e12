// HMAC through OpenSSL, and the constant-time comparison MACs need.
//
// The keyed form runs HMAC (RFC 2104) over OpenSSL's SHA-256 block functions, whose context is
// a plain struct: the hashed key blocks are copied per MAC instead of duplicating an EVP
// context, which costs several allocations on every forward-auth request. Those functions are
// marked deprecated in OpenSSL 3 but remain part of its API; the one-shot form stays on HMAC().
#define OPENSSL_SUPPRESS_DEPRECATED
#include "crypto/hmac.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace corvane::crypto {
namespace {

// HMAC() rejects a null key pointer even for length 0.
const std::uint8_t* KeyPointer(std::span<const std::uint8_t> key) {
  static const std::uint8_t kEmpty = 0;
  return key.empty() ? &kEmpty : key.data();
}

}  // namespace

Result<Sha256Digest> HmacSha256(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), KeyPointer(key), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &len) == nullptr ||
      len != out.size()) {
    return Fail("HMAC-SHA-256 failed");
  }
  return out;
}

struct HmacSha256Key::State {
  SHA256_CTX inner;  // after the key block XOR ipad
  SHA256_CTX outer;  // after the key block XOR opad
  bool ok = false;
};

HmacSha256Key::HmacSha256Key(std::span<const std::uint8_t> key) {
  auto state = std::make_shared<State>();
  constexpr std::size_t kBlock = SHA256_CBLOCK;
  std::uint8_t block[kBlock] = {};
  bool ok = true;
  if (key.size() > kBlock) {
    ok = SHA256(key.data(), key.size(), block) != nullptr;  // a long key is hashed first
  } else if (!key.empty()) {
    std::copy(key.begin(), key.end(), block);
  }
  std::uint8_t pad[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  ok = ok && SHA256_Init(&state->inner) == 1 && SHA256_Update(&state->inner, pad, kBlock) == 1;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  ok = ok && SHA256_Init(&state->outer) == 1 && SHA256_Update(&state->outer, pad, kBlock) == 1;
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  state->ok = ok;
  state_ = std::move(state);
}

Result<Sha256Digest> HmacSha256Key::Sign(
    std::initializer_list<std::span<const std::uint8_t>> pieces) const {
  if (!state_->ok) return Fail("HMAC-SHA-256 failed: the key could not be set up");
  SHA256_CTX ctx = state_->inner;
  for (const auto piece : pieces) {
    if (!piece.empty() && SHA256_Update(&ctx, piece.data(), piece.size()) != 1) {
      return Fail("HMAC-SHA-256 failed");
    }
  }
  Sha256Digest inner{};
  bool ok = SHA256_Final(inner.data(), &ctx) == 1;
  ctx = state_->outer;
  Sha256Digest out{};
  ok = ok && SHA256_Update(&ctx, inner.data(), inner.size()) == 1 &&
       SHA256_Final(out.data(), &ctx) == 1;
  OPENSSL_cleanse(&ctx, sizeof ctx);
  OPENSSL_cleanse(inner.data(), inner.size());
  if (!ok) return Fail("HMAC-SHA-256 failed");
  return out;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvane::crypto
