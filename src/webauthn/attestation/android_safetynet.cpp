// The "android-safetynet" attestation verifier: a compact JWS signed by attest.android.com
// whose payload binds the registration through its nonce.
#include "webauthn/attestation/android_safetynet.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/ascii.h"
#include "crypto/base64.h"
#include "crypto/digest.h"
#include "webauthn/attestation/x509.h"
#include "webauthn/cose_algorithm.h"

namespace corvane::webauthn {
namespace {

using nlohmann::json;

// Checks a SafetyNet response by parsing its compact JWS, verifying the signature with the key of
// the first x5c certificate, and then reading the payload. The header has to be parsed before the
// signature check because it supplies both the algorithm and the key; the payload is parsed after
// the signature, host name and certificate validity have passed. The verifier ties the payload to
// this registration by recomputing the nonce from the authenticator data and client data hash. One
// clock reading serves both certificate validity and timestamp age. The first failed step ends the
// procedure with its error.
std::unexpected<Error> Malformed(const std::string& message) {
  return Fail("android-safetynet: " + message, ErrorKind::kMalformed);
}

// For input that parsed well but carries the wrong value, such as another host name or a stale
// timestamp; Malformed is for input whose shape or type is wrong.
std::unexpected<Error> Mismatch(const std::string& message) {
  return Fail("android-safetynet: " + message, ErrorKind::kMismatch);
}

// JWS "alg" values (RFC 7518 section 3.1) with the COSE algorithm that verifies the same way.
// ECDSA signatures need converting: JWS writes R || S, COSE verification takes DER.
struct JwsAlgorithm {
  std::string_view name;
  std::int64_t cose_alg;
  std::size_t ecdsa_coordinate_size;  // 0 for RSA
};

// The coordinate size is the curve's field size rounded up to whole bytes: 521 bits for ES512 need
// 66 bytes, not 64. A name absent from this table, such as "none" or an HMAC algorithm, is refused
// as unsupported.
constexpr JwsAlgorithm kJwsAlgorithms[] = {
    {"RS256", cose::kRs256, 0},  {"RS384", cose::kRs384, 0},  {"RS512", cose::kRs512, 0},
    {"PS256", cose::kPs256, 0},  {"PS384", cose::kPs384, 0},  {"PS512", cose::kPs512, 0},
    {"ES256", cose::kEs256, 32}, {"ES384", cose::kEs384, 48}, {"ES512", cose::kEs512, 66},
};

// One strict JSON value spanning the whole input; no exceptions.
std::optional<json> ParseJson(std::span<const std::uint8_t> text) {
  // nlohmann/json takes a NUL byte for the end of its input, so whatever followed one would pass
  // unread; JSON has no place for a raw NUL anywhere.
  if (std::find(text.begin(), text.end(), std::uint8_t{0}) != text.end()) return std::nullopt;
  // With exceptions off, a syntax error or trailing text yields a discarded value, which the next
  // check turns into nullopt.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Returns a pointer into the object, so the object must outlive its use. On a JSON value that is
// not an object, find gives end() and the result is nullptr, the same as for an absent member.
const json* Member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Keeps the header's order, so element 0 is the leaf whose key checks the signature. The count is
// bounded before any decoding, and the first bad item stops the parse with its zero-based index in
// the error. A returned chain is never empty, which lets the caller take front() without a check.
Result<std::vector<x509::Certificate>> ParseHeaderX5c(const json& x5c) {
  if (!x5c.is_array()) return Malformed("JWS header x5c is not an array");
  if (x5c.empty()) return Malformed("JWS header x5c is empty");
  if (x5c.size() > x509::kMaxChainLength) {
    return Malformed("JWS header x5c has more than " + std::to_string(x509::kMaxChainLength) +
                     " certificates");
  }
  std::vector<x509::Certificate> chain;
  for (std::size_t i = 0; i < x5c.size(); ++i) {
    const std::string item = "JWS header x5c item " + std::to_string(i);
    if (!x5c[i].is_string()) return Malformed(item + " is not a string");
    // RFC 7515 section 4.1.6: standard base64 with padding, not base64url.
    auto der =
        crypto::DecodeBase64(x5c[i].get_ref<const std::string&>(),
                             crypto::Base64Alphabet::kStandard, crypto::Base64Padding::kPadded);
    if (!der) return std::unexpected(Wrap("android-safetynet: " + item + ": ", der.error()));
    auto cert = x509::Certificate::Parse(*der);
    if (!cert) return std::unexpected(Wrap("android-safetynet: " + item + ": ", cert.error()));
    chain.push_back(std::move(*cert));
  }
  return chain;
}

// Tries the subject common name first and reads the subjectAltName only when that is absent or
// different. Both lookups have two layers: an error means the certificate data could not be read
// and is passed on, while an empty optional means the field is absent and the search goes on.
Status CheckHostname(const x509::Certificate& leaf) {
  auto common_name = leaf.SubjectAttribute(x509::kOidCommonName);
  if (!common_name) return std::unexpected(Wrap("android-safetynet: leaf ", common_name.error()));
  if (common_name->has_value() &&
      EqualsIgnoreCase(**common_name, safetynet::kAttestationHostname)) {
    return {};
  }
  auto san = leaf.GetSubjectAltName();
  if (!san) return std::unexpected(Wrap("android-safetynet: leaf ", san.error()));
  if (san->has_value()) {
    for (const auto& dns : (*san)->dns_names) {
      if (EqualsIgnoreCase(dns, safetynet::kAttestationHostname)) return {};
    }
  }
  return Mismatch("leaf certificate is not issued to attest.android.com");
}

// Expects signed_data to be the authenticator data followed by the client data hash, the bytes the
// nonce is a hash of. It is not the input of the JWS signature, which the caller has already
// checked.
Status CheckPayload(const json& payload, std::span<const std::uint8_t> signed_data,
                    std::chrono::system_clock::time_point now) {
  if (!payload.is_object()) return Malformed("JWS payload is not a JSON object");

  const json* nonce = Member(payload, "nonce");
  if (nonce == nullptr || !nonce->is_string()) {
    return Malformed("JWS payload nonce is missing or not a string");
  }
  auto digest = crypto::Sha256(signed_data);
  if (!digest) return std::unexpected(digest.error());
  // The digest is encoded and the texts compared, rather than the nonce decoded, so exactly one
  // spelling is accepted: 32 bytes become 44 characters including one padding sign.
  const std::string expected = crypto::EncodeBase64(*digest, crypto::Base64Alphabet::kStandard,
                                                    crypto::Base64Padding::kPadded);
  const auto& actual = nonce->get_ref<const std::string&>();
  // The lengths must be compared first, because CRYPTO_memcmp reads expected.size() bytes from
  // both buffers.
  if (actual.size() != expected.size() ||
      CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) != 0) {
    return Mismatch("nonce is not the hash of authData and clientDataHash");
  }

  const json* cts = Member(payload, "ctsProfileMatch");
  if (cts == nullptr || !cts->is_boolean()) {
    return Malformed("JWS payload ctsProfileMatch is missing or not a boolean");
  }
  if (!cts->get<bool>()) return Mismatch("ctsProfileMatch is false");

  const json* timestamp = Member(payload, "timestampMs");
  // Floating-point values fail here, even whole ones such as 1.0. So does an integer literal too
  // large for 64 bits, because the parser stores it as floating point.
  if (timestamp == nullptr || !timestamp->is_number_integer()) {
    return Malformed("JWS payload timestampMs is missing or not an integer");
  }
  const std::int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Compared without subtracting, so no value of the member can overflow.
  bool future = false;
  bool old = false;
  // The parser stores non-negative literals as unsigned and negative ones as signed, so each
  // branch reads the member in the type that holds it exactly.
  if (timestamp->is_number_unsigned()) {
    const std::uint64_t ms = timestamp->get<std::uint64_t>();
    // A clock before the epoch is negative and would wrap to a huge number in the cast, so it is
    // tested first; any non-negative timestamp is then in the future.
    future = now_ms < 0 || ms > static_cast<std::uint64_t>(now_ms);
    // The subtraction cannot wrap, because !future guarantees ms <= now_ms. With now_ms at
    // 1000000, a timestamp of 940000 is exactly 60000 old and passes, while 939999 is too old.
    old = !future && static_cast<std::uint64_t>(now_ms) - ms >
                         static_cast<std::uint64_t>(safetynet::kMaxTimestampAgeMs);
  } else {
    const std::int64_t ms = timestamp->get<std::int64_t>();
    future = ms > now_ms;
    old = !future && ms < now_ms - safetynet::kMaxTimestampAgeMs;
  }
  if (future) return Mismatch("timestamp is in the future");
  if (old) return Mismatch("timestamp is more than 60 seconds old");
  return {};
}

}  // namespace

namespace safetynet {

// Splits at the two dots and decodes each part. For "ab.cd.ef" the dots are at 2 and 5, and
// signing_input becomes "ab.cd". The result owns its bytes, so it does not depend on the buffer
// behind compact.
Result<CompactJws> CompactJws::Parse(std::string_view compact) {
  const auto first = compact.find('.');
  // Without the npos test, first + 1 would wrap to 0 and the search would start over from the
  // beginning.
  const auto second = first == std::string_view::npos ? first : compact.find('.', first + 1);
  if (second == std::string_view::npos || compact.find('.', second + 1) != std::string_view::npos) {
    return Fail("JWS is not three dot-separated parts", ErrorKind::kMalformed);
  }
  const std::string_view parts[] = {compact.substr(0, first),
                                    compact.substr(first + 1, second - first - 1),
                                    compact.substr(second + 1)};
  static constexpr const char* kNames[] = {"header", "payload", "signature"};
  std::vector<std::uint8_t> decoded[3];
  for (int i = 0; i < 3; ++i) {
    if (parts[i].empty()) {
      return Fail(std::string("JWS ") + kNames[i] + " is empty", ErrorKind::kMalformed);
    }
    auto bytes = crypto::DecodeBase64(parts[i], crypto::Base64Alphabet::kUrl,
                                      crypto::Base64Padding::kUnpadded);
    if (!bytes) return std::unexpected(Wrap(std::string("JWS ") + kNames[i] + ": ", bytes.error()));
    decoded[i] = std::move(*bytes);
  }
  CompactJws jws;
  jws.header = std::move(decoded[0]);
  jws.payload = std::move(decoded[1]);
  jws.signature = std::move(decoded[2]);
  // Taken from the received text rather than encoded again from the decoded parts, since the
  // signature covers these exact characters.
  jws.signing_input = std::string(compact.substr(0, second));
  return jws;
}

// Cuts raw into two equal halves, makes each a DER INTEGER and wraps both in a SEQUENCE. For ES256
// with the top bit set in both halves, each INTEGER takes 2 + 1 + 32 = 35 bytes, so the result
// starts 30 46 and is 72 bytes long.
Result<std::vector<std::uint8_t>> EcdsaSignatureToDer(std::span<const std::uint8_t> raw,
                                                      std::size_t coordinate_size) {
  if (coordinate_size == 0 || raw.size() != 2 * coordinate_size) {
    return Fail("ECDSA signature is not " + std::to_string(2 * coordinate_size) + " bytes",
                ErrorKind::kMalformed);
  }
  // INTEGER: minimal big-endian, with a zero byte in front when the top bit is set, since
  // R and S are positive.
  auto integer = [](std::span<const std::uint8_t> value) {
    // Leading zeros are dropped because DER wants the shortest form, but the last byte stays even
    // when it is zero: an all-zero half becomes 02 01 00, and value[0] below always exists.
    std::size_t skip = 0;
    while (skip + 1 < value.size() && value[skip] == 0) ++skip;
    value = value.subspan(skip);
    std::vector<std::uint8_t> out{0x02};
    const bool pad = (value[0] & 0x80) != 0;
    out.push_back(static_cast<std::uint8_t>(value.size() + (pad ? 1 : 0)));
    if (pad) out.push_back(0x00);
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  const auto r = integer(raw.first(coordinate_size));
  const auto s = integer(raw.subspan(coordinate_size));
  // At most 2 * (2 + 1 + 66) = 138 content bytes: the length needs the long form past 127.
  const std::size_t content = r.size() + s.size();
  std::vector<std::uint8_t> der{0x30};
  // A content of 138 bytes is written as 30 81 8A. One length byte after 0x81 is enough, as the
  // content cannot exceed 255.
  if (content > 0x7F) der.push_back(0x81);
  der.push_back(static_cast<std::uint8_t>(content));
  der.insert(der.end(), r.begin(), r.end());
  der.insert(der.end(), s.begin(), s.end());
  return der;
}

}  // namespace safetynet

// Runs the checks from the outside in: statement, JWS envelope, header, signature, certificates,
// payload. Pointers and references such as alg_name, name and leaf point into header and chain, so
// those locals must stay alive and unchanged to the end.
Status VerifyAndroidSafetyNetAttestation(const AttestationInput& input) {
  const cbor::Value& statement = input.statement;
  auto ver = statement.GetText("ver");
  if (!ver) return std::unexpected(Wrap("android-safetynet: ", ver.error()));
  if (ver->empty()) return Malformed("ver is empty");
  auto response = statement.GetBytes("response");
  if (!response) return std::unexpected(Wrap("android-safetynet: ", response.error()));

  auto jws = safetynet::CompactJws::Parse(
      {reinterpret_cast<const char*>(response->data()), response->size()});
  if (!jws) return std::unexpected(Wrap("android-safetynet: response: ", jws.error()));
  const auto header = ParseJson(jws->header);
  if (!header || !header->is_object()) return Malformed("JWS header is not a JSON object");
  // RFC 7515 section 4.1.11: extensions marked critical must be understood; this verifier
  // understands none.
  if (Member(*header, "crit") != nullptr) {
    return Fail("android-safetynet: JWS header crit is not supported", ErrorKind::kUnsupported);
  }
  const json* alg_name = Member(*header, "alg");
  if (alg_name == nullptr || !alg_name->is_string()) {
    return Malformed("JWS header alg is missing or not a string");
  }
  const auto& name = alg_name->get_ref<const std::string&>();
  // The match is exact and case-sensitive, and the entry found fixes both the verification
  // algorithm and the signature layout.
  const auto alg = std::find_if(std::begin(kJwsAlgorithms), std::end(kJwsAlgorithms),
                                [&](const JwsAlgorithm& a) { return a.name == name; });
  if (alg == std::end(kJwsAlgorithms)) {
    return Fail("android-safetynet: JWS alg \"" + name + "\" is not supported",
                ErrorKind::kUnsupported);
  }
  const json* x5c = Member(*header, "x5c");
  if (x5c == nullptr) return Malformed("JWS header x5c is missing");
  auto chain = ParseHeaderX5c(*x5c);
  if (!chain) return std::unexpected(chain.error());
  const x509::Certificate& leaf = chain->front();

  // A copy, because the ECDSA case replaces it with the DER form; RSA signatures go to
  // verification as they came.
  std::vector<std::uint8_t> signature = jws->signature;
  if (alg->ecdsa_coordinate_size != 0) {
    auto der = safetynet::EcdsaSignatureToDer(signature, alg->ecdsa_coordinate_size);
    if (!der) return std::unexpected(Wrap("android-safetynet: JWS signature: ", der.error()));
    signature = std::move(*der);
  }
  const std::span<const std::uint8_t> signing_input(
      reinterpret_cast<const std::uint8_t*>(jws->signing_input.data()), jws->signing_input.size());
  if (auto verified =
          cose::VerifyWithAlg(leaf.public_key(), alg->cose_alg, signing_input, signature);
      !verified) {
    // A signature that does not verify gets its own text and kind, while other failures are
    // wrapped with their cause.
    if (verified.error().kind == ErrorKind::kBadSignature) {
      return Fail("android-safetynet: JWS signature does not verify with the leaf key",
                  ErrorKind::kBadSignature);
    }
    return std::unexpected(Wrap("android-safetynet: JWS signature: ", verified.error()));
  }
  if (auto host = CheckHostname(leaf); !host) return std::unexpected(host.error());

  // Read once, so that the certificates and the timestamp are judged at the same instant. An input
  // without a clock falls back to the system time.
  const auto now = input.clock ? input.clock() : SystemNow();
  if (auto valid = x509::CheckChainValidity(*chain, now); !valid) {
    return std::unexpected(Wrap("android-safetynet: ", valid.error()));
  }

  const auto payload = ParseJson(jws->payload);
  if (!payload) return Malformed("JWS payload is not JSON");
  // The order matters: authenticator data first, then the 32-byte hash, or the nonce comparison
  // fails for genuine responses.
  std::vector<std::uint8_t> signed_data(input.auth_data.raw);
  signed_data.insert(signed_data.end(), input.client_data_hash.begin(),
                     input.client_data_hash.end());
  if (auto checked = CheckPayload(*payload, signed_data, now); !checked) {
    return std::unexpected(checked.error());
  }
  return {};  // Basic attestation, trust path x5c: not evaluated here
}

}  // namespace corvane::webauthn
