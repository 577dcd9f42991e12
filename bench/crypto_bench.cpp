// Micro-benchmarks of the per-request crypto: the signed cookie envelope (decode + verify,
// encode), its HMAC alone, and credential signature verification per COSE algorithm.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "crypto/hmac.h"
#include "keys.h"
#include "sessions/cookie_contents.h"
#include "sessions/cookie_session_store.h"
#include "webauthn/cose_key.h"

namespace corvane::bench {
namespace {

const std::string kSecret = "bench-secret-0123456789abcdef0123456789";

sessions::SessionValues SignedIn() {
  return {{"authenticated", true},
          {"user_email", std::string("bench@example.org")},
          {"user_id", std::int64_t{7}}};
}

void BM_CookieDecodeVerify(benchmark::State& state) {
  const sessions::CookieSessionStore store(kSecret, sessions::CookieOptions{});
  const std::string value = *store.Encode(sessions::kAuthSession, SignedIn());
  for (auto _ : state) {
    auto values = store.Decode(sessions::kAuthSession, value);
    if (!values) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_CookieDecodeVerify);

void BM_CookieEncode(benchmark::State& state) {
  const sessions::CookieSessionStore store(kSecret, sessions::CookieOptions{});
  const auto values = SignedIn();
  for (auto _ : state) {
    auto value = store.Encode(sessions::kAuthSession, values);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CookieEncode);

// The MAC over a cookie's signed text (about 120 bytes), as the codec computes it.
void BM_HmacSha256(benchmark::State& state) {
  const std::string data(120, 'a');
  for (auto _ : state) {
    auto mac = crypto::HmacSha256(crypto::AsBytes(kSecret), crypto::AsBytes(data));
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_HmacSha256)->ThreadRange(1, 4)->UseRealTime();

// The same MAC with the algorithm fetched once and a keyed context duplicated per call: what
// the one-shot call costs beyond the hashing (a provider look-up under a shared lock).
void BM_HmacSha256PreparedContext(benchmark::State& state) {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* keyed = EVP_MAC_CTX_new(mac);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(keyed, reinterpret_cast<const unsigned char*>(kSecret.data()), kSecret.size(),
               params);
  const std::string data(120, 'a');
  for (auto _ : state) {
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(keyed);
    unsigned char out[32];
    std::size_t len = 0;
    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MAC_final(ctx, out, &len, sizeof out);
    EVP_MAC_CTX_free(ctx);
    benchmark::DoNotOptimize(out);
  }
  EVP_MAC_CTX_free(keyed);
}
BENCHMARK(BM_HmacSha256PreparedContext)->ThreadRange(1, 4)->UseRealTime();

// What the cookie codec uses: the key's blocks hashed once, plain hash states copied per MAC.
void BM_HmacSha256Key(benchmark::State& state) {
  static const crypto::HmacSha256Key key(crypto::AsBytes(kSecret));
  const std::string data(120, 'a');
  for (auto _ : state) {
    auto mac = key.Sign({crypto::AsBytes(data)});
    benchmark::DoNotOptimize(mac);
  }
}
BENCHMARK(BM_HmacSha256Key)->ThreadRange(1, 4)->UseRealTime();

// What an assertion signs: authenticator data (37 bytes) then the client data hash (32).
Bytes SignedData() {
  Bytes data(37 + 32, 0xc3);
  std::fill_n(data.begin(), 37, 0x5a);
  return data;
}

void BM_VerifySignature(benchmark::State& state, std::int64_t alg) {
  const SoftwareKey key(alg);
  auto cose = webauthn::CoseKey::Parse(key.CoseKey());
  if (!cose) {
    state.SkipWithError(cose.error().text().c_str());
    return;
  }
  const Bytes data = SignedData();
  const Bytes signature = key.Sign(data);
  if (!cose->Verify(data, signature)) {
    state.SkipWithError("signature does not verify");
    return;
  }
  for (auto _ : state) {
    auto ok = cose->Verify(data, signature);
    benchmark::DoNotOptimize(ok);
  }
  state.counters["verify/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_VerifySignature, ES256, webauthn::cose::kEs256);
BENCHMARK_CAPTURE(BM_VerifySignature, RS256, webauthn::cose::kRs256);
BENCHMARK_CAPTURE(BM_VerifySignature, PS256, webauthn::cose::kPs256);
BENCHMARK_CAPTURE(BM_VerifySignature, Ed25519, webauthn::cose::kEdDsa);

// Floors for the ratios above, on the same key and data: a digest fetched once and a fresh
// verify context per call (what Verify could do), and a context set up once verifying a
// precomputed digest (what `openssl speed` times).
void BM_VerifyFloor(benchmark::State& state, std::int64_t alg, bool reuse_context) {
  const SoftwareKey key(alg);
  auto cose = webauthn::CoseKey::Parse(key.CoseKey());
  const Bytes data = SignedData();
  const Bytes signature = key.Sign(data);
  const bool eddsa = alg == webauthn::cose::kEdDsa;
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  auto configure = [&](EVP_PKEY_CTX* pctx) {
    if (alg == webauthn::cose::kPs256) {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, sha256);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    } else if (alg == webauthn::cose::kRs256) {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING);
    }
  };
  if (!reuse_context) {
    for (auto _ : state) {
      crypto::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
      EVP_PKEY_CTX* pctx = nullptr;
      EVP_DigestVerifyInit(ctx.get(), &pctx, eddsa ? nullptr : sha256, nullptr, cose->pkey());
      configure(pctx);
      if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(),
                           data.size()) != 1) {
        state.SkipWithError("does not verify");
      }
    }
  } else if (eddsa) {
    state.SkipWithError("Ed25519 hashes the message itself; there is no digest to verify alone");
  } else {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, sha256, nullptr);
    crypto::EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(cose->pkey(), nullptr));
    EVP_PKEY_verify_init(pctx.get());
    EVP_PKEY_CTX_set_signature_md(pctx.get(), sha256);
    configure(pctx.get());
    for (auto _ : state) {
      if (EVP_PKEY_verify(pctx.get(), signature.data(), signature.size(), digest, len) != 1) {
        state.SkipWithError("does not verify");
      }
    }
  }
  state.counters["verify/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_VerifyFloor, ES256_fresh_context, webauthn::cose::kEs256, false);
BENCHMARK_CAPTURE(BM_VerifyFloor, RS256_fresh_context, webauthn::cose::kRs256, false);
BENCHMARK_CAPTURE(BM_VerifyFloor, PS256_fresh_context, webauthn::cose::kPs256, false);
BENCHMARK_CAPTURE(BM_VerifyFloor, Ed25519_fresh_context, webauthn::cose::kEdDsa, false);
BENCHMARK_CAPTURE(BM_VerifyFloor, ES256_digest_only, webauthn::cose::kEs256, true);
BENCHMARK_CAPTURE(BM_VerifyFloor, RS256_digest_only, webauthn::cose::kRs256, true);
BENCHMARK_CAPTURE(BM_VerifyFloor, PS256_digest_only, webauthn::cose::kPs256, true);

// Parsing a stored credential key, which every login does before verifying.
void BM_ParseCoseKey(benchmark::State& state, std::int64_t alg) {
  const Bytes cose = SoftwareKey(alg).CoseKey();
  for (auto _ : state) {
    auto key = webauthn::CoseKey::Parse(cose);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK_CAPTURE(BM_ParseCoseKey, ES256, webauthn::cose::kEs256);
BENCHMARK_CAPTURE(BM_ParseCoseKey, RS256, webauthn::cose::kRs256);
BENCHMARK_CAPTURE(BM_ParseCoseKey, Ed25519, webauthn::cose::kEdDsa);

}  // namespace
}  // namespace corvane::bench
