// The digest helpers the relying-party code hashes with: each name maps to its algorithm
// (FIPS 180-4 example digests).
#include "crypto/digest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_support.h"

namespace corvane::crypto {
namespace {

using test_support::ToBytes;
using test_support::ToHex;

// Runs known inputs through each digest helper and compares the result, as lower-case hex, with a
// fixed answer. Hexed wraps a helper in a closure that turns text into bytes, digests them,
// unwraps the result and formats it, so table rows hold plain strings and the loop needs no code
// per algorithm.
template <typename F>
std::function<std::string(std::string_view)> Hexed(F digest) {
  return [digest](std::string_view text) { return ToHex(*digest(ToBytes(text))); };
}

TEST(Digest, KnownAnswers) {
  const struct {
    const char* name;
    // std::function gives the rows one type; each Hexed instantiation has its own closure type.
    std::function<std::string(std::string_view)> digest;
    const char* input;
    const char* hex;
  } kCases[] = {
      {"SHA-1", Hexed(Sha1), "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA-256", Hexed(Sha256), "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-256 of nothing", Hexed(Sha256), "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"SHA-384", Hexed(Sha384), "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
       "8086072ba1e7cc2358baeca134c825a7"},
      {"SHA-512", Hexed(Sha512), "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : kCases) {
    // The rows share one assertion, so this name tells which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.digest(c.input), c.hex);
  }
}

}  // namespace
}  // namespace corvane::crypto
