// One-shot digests: EVP_Digest with the default provider's implementations.
#include "crypto/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace corvane::crypto {
namespace {

// Hashes a byte string in one call; the public functions each pair an algorithm with its digest
// size and leave the work to Digest. A result counts only when OpenSSL reports success and wrote
// exactly N bytes.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> Digest(const EVP_MD* md, const char* name,
                                           std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  static constexpr std::uint8_t kEmpty = 0;
  // An empty span may carry a null pointer, so a real address is passed with length 0.
  const std::uint8_t* ptr = data.empty() ? &kEmpty : data.data();
  if (md == nullptr || EVP_Digest(ptr, data.size(), out.data(), &len, md, nullptr) != 1 ||
      len != N) {
    // Empties this thread's OpenSSL error queue, so a later call does not report these errors as
    // its own.
    ERR_clear_error();
    return Fail(std::string(name) + " failed");
  }
  return out;
}

}  // namespace

Result<Sha1Digest> Sha1(std::span<const std::uint8_t> data) {
  return Digest<20>(EVP_sha1(), "SHA-1", data);
}
Result<Sha256Digest> Sha256(std::span<const std::uint8_t> data) {
  return Digest<32>(EVP_sha256(), "SHA-256", data);
}
Result<Sha384Digest> Sha384(std::span<const std::uint8_t> data) {
  return Digest<48>(EVP_sha384(), "SHA-384", data);
}
Result<Sha512Digest> Sha512(std::span<const std::uint8_t> data) {
  return Digest<64>(EVP_sha512(), "SHA-512", data);
}

}  // namespace corvane::crypto
