// HMAC through OpenSSL, and the constant-time comparison MACs need.
#include "crypto/hmac.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace corvane::crypto {
namespace {

// HMAC() and EVP_MAC_init reject a null key pointer even for length 0.
const std::uint8_t* KeyPointer(std::span<const std::uint8_t> key) {
  static const std::uint8_t kEmpty = 0;
  return key.empty() ? &kEmpty : key.data();
}

}  // namespace

Result<Sha256Digest> HmacSha256(std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), KeyPointer(key), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
           &len) == nullptr ||
      len != out.size()) {
    return Fail("HMAC-SHA-256 failed");
  }
  return out;
}

HmacSha256Key::HmacSha256Key(std::span<const std::uint8_t> key) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (mac == nullptr) return;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context keeps its own reference
  if (ctx == nullptr) return;
  char digest[] = OSSL_DIGEST_NAME_SHA2_256;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx, KeyPointer(key), key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return;
  }
  keyed_.reset(ctx, EVP_MAC_CTX_free);
}

Result<Sha256Digest> HmacSha256Key::Sign(std::initializer_list<std::span<const std::uint8_t>> pieces) const {
  if (!keyed_) return Fail("HMAC-SHA-256 failed: the key could not be set up");
  // Duplicating reads the keyed context only, so threads can share it.
  const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_dup(keyed_.get()),
                                                                     EVP_MAC_CTX_free);
  if (!ctx) return Fail("HMAC-SHA-256 failed");
  for (const auto piece : pieces) {
    if (!piece.empty() && EVP_MAC_update(ctx.get(), piece.data(), piece.size()) != 1) {
      return Fail("HMAC-SHA-256 failed");
    }
  }
  Sha256Digest out{};
  std::size_t len = 0;
  if (EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
    return Fail("HMAC-SHA-256 failed");
  }
  return out;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace corvane::crypto
