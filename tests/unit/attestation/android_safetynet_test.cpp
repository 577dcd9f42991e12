// The android-safetynet format: every android-safetynet registration vector, then one mutation
// per check of a known-good RS256 and ES256 vector, with the exact error each check gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "vectors.h"
#include "webauthn/attestation/android_safetynet.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn {
namespace {

using namespace testing;
using std::chrono::system_clock;

// Checks the android-safetynet verifier, whose statement carries a compact JWS: header, payload
// and signature in base64url, joined by dots. The helpers take that text out of a stored
// registration, split it, change one part and put it back. The signature covers header and
// payload, so wrong payloads come from vectors of their own, while header cases edit in place and
// rely on the header being checked before the signature. The remaining tests cover the limits of
// the timestamp window, the conversion of ECDSA signatures to DER, and headers with a NUL byte.
Status Verify(const Registration& r) { return VerifyWith(VerifyAndroidSafetyNetAttestation, r); }

void RunCases(const std::vector<Case>& cases) {
  RunCasesWith(VerifyAndroidSafetyNetAttestation, cases);
}

// --- the JWS inside "response" ---

std::string Response(const Registration& r) {
  const Bytes bytes = GetBytes(r, "response");
  return std::string(bytes.begin(), bytes.end());
}

void SetResponse(Registration& r, const std::string& response) {
  // The JWS has to go back as a CBOR byte string; the verifier refuses a text string here.
  SetMember(r, "response", cbor::Value::Bytes(Bytes(response.begin(), response.end())));
}

std::vector<std::string> Parts(const std::string& compact) {
  // Starting with one empty part means text without a dot yields one part, and a trailing dot
  // yields an empty last one: "a.b." gives "a", "b" and "".
  std::vector<std::string> parts(1);
  for (char c : compact) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  // The dot is added only once out holds text, so the first part must not be empty. Later parts
  // may be: "a", "" and "c" give "a..c".
  for (const auto& part : parts) out += (out.empty() ? "" : ".") + part;
  return out;
}

using test_support::ToBase64Url;

// Overload for text. The using-declaration above puts the Bytes version in the same scope, so the
// inner call, which passes Bytes, goes there and does not recurse.
std::string ToBase64Url(const std::string& text) {
  return ToBase64Url(test_support::ToBytes(text));
}

// Rewrites the JOSE header; the signature is left as it was.
void EditHeader(Registration& r, const std::function<void(nlohmann::json&)>& edit) {
  auto parts = Parts(Response(r));
  const Bytes header = FromBase64Url(parts[0]);
  auto json = nlohmann::json::parse(header.begin(), header.end());
  edit(json);
  // dump() writes the keys in sorted order, so the header bytes can differ from the signed ones in
  // more than the edited member. A case that gets as far as the signature check therefore fails
  // there.
  parts[0] = ToBase64Url(json.dump());
  SetResponse(r, Join(parts));
}

void EditSignature(Registration& r, const std::function<void(Bytes&)>& edit) {
  auto parts = Parts(Response(r));
  // The edit works on the decoded bytes, so a flipped bit changes the signature itself and the
  // text stays valid base64url.
  Bytes signature = FromBase64Url(parts[2]);
  edit(signature);
  parts[2] = ToBase64Url(signature);
  SetResponse(r, Join(parts));
}

const std::string kRs256 = "attestation/android-safetynet-rs256.json";
const std::string kEs256 = "attestation/android-safetynet-es256.json";

// The vectors' JWS timestampMs; their "now" is 30 seconds later.
system_clock::time_point Timestamp(const std::string& path) {
  // The time comes from a field of the fixture, not from the JWS payload, so a test can place
  // "now" around it without decoding the response.
  const auto vector = ReadFixture(path);
  return system_clock::time_point(
      std::chrono::milliseconds(vector.at("safetynet_timestamp_ms").get<std::int64_t>()));
}

TEST(AndroidSafetyNetAttestation, EveryVectorVerifiesAsExpected) {
  ExpectEveryVector(VerifyAndroidSafetyNetAttestation, "android-safetynet",
                    {"registration-android-safetynet", "android-safetynet-"});
}

TEST(AndroidSafetyNetAttestation, StatementAndJws) {
  using K = ErrorKind;
  // The text is captured by value because the edit runs later, when this lambda's argument is
  // gone. The header lambda below copies its edit for the same reason.
  auto response = [](std::string text) {
    return [text](Registration& r) { SetResponse(r, text); };
  };
  auto header = [](std::function<void(nlohmann::json&)> edit) {
    return [edit](Registration& r) { EditHeader(r, edit); };
  };
  // Offsets in the base64 errors count from zero: '=' in "eyJ9=" is byte 4 and '-' in "MII-" is
  // byte 3. The dash would be fine in base64url, but x5c items are standard base64. Adding "kid"
  // breaks no header rule, so that case runs on to the signature, which no longer matches the
  // changed bytes. RS256 on an EC leaf is reported as a misfit between key and algorithm, not as a
  // bad signature.
  RunCases({
      {"no ver", kRs256, [](Registration& r) { SetMember(r, "ver", {}); },
       "android-safetynet: CBOR map key \"ver\": missing", K::kMalformed},
      {"ver empty", kRs256, [](Registration& r) { SetMember(r, "ver", cbor::Value::Text("")); },
       "android-safetynet: ver is empty", K::kMalformed},
      {"ver not text", kRs256,
       [](Registration& r) { SetMember(r, "ver", cbor::Value::Unsigned(212621037)); },
       "android-safetynet: CBOR map key \"ver\": expected text string, found unsigned integer",
       K::kMalformed},
      {"no response", kRs256, [](Registration& r) { SetMember(r, "response", {}); },
       "android-safetynet: CBOR map key \"response\": missing", K::kMalformed},
      {"response as text", kRs256,
       [](Registration& r) { SetMember(r, "response", cbor::Value::Text(Response(r))); },
       "android-safetynet: CBOR map key \"response\": expected byte string, found text string",
       K::kMalformed},
      {"two parts", kRs256, response("eyJ9.eyJ9"),
       "android-safetynet: response: JWS is not three dot-separated parts", K::kMalformed},
      {"four parts", kRs256, [](Registration& r) { SetResponse(r, Response(r) + ".AAAA"); },
       "android-safetynet: response: JWS is not three dot-separated parts", K::kMalformed},
      {"empty signature", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         // Clearing the part keeps the dot before it, so the response still has three parts and
         // fails for its empty signature, not for the count.
         parts[2].clear();
         SetResponse(r, Join(parts));
       },
       "android-safetynet: response: JWS signature is empty", K::kMalformed},
      {"padded header", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         // JWS uses base64url without padding, so the '=' alone is the error.
         parts[0] = "eyJ9=";
         SetResponse(r, Join(parts));
       },
       "android-safetynet: response: JWS header: illegal base64 data at input byte 4",
       K::kMalformed},
      {"header not JSON", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         // The encoding is valid and the JSON inside is cut short, so decoding passes and parsing
         // fails.
         parts[0] = ToBase64Url(std::string("{\"alg\":"));
         SetResponse(r, Join(parts));
       },
       "android-safetynet: JWS header is not a JSON object", K::kMalformed},
      {"header an array", kRs256,
       [](Registration& r) {
         auto parts = Parts(Response(r));
         // This one does parse, but to an array, and the header must be an object.
         parts[0] = ToBase64Url(std::string("[]"));
         SetResponse(r, Join(parts));
       },
       "android-safetynet: JWS header is not a JSON object", K::kMalformed},
      {"no alg", kRs256, header([](nlohmann::json& h) { h.erase("alg"); }),
       "android-safetynet: JWS header alg is missing or not a string", K::kMalformed},
      {"alg HS256", kRs256, header([](nlohmann::json& h) { h["alg"] = "HS256"; }),
       "android-safetynet: JWS alg \"HS256\" is not supported", K::kUnsupported},
      {"alg none", kRs256, header([](nlohmann::json& h) { h["alg"] = "none"; }),
       "android-safetynet: JWS alg \"none\" is not supported", K::kUnsupported},
      {"crit", kRs256, header([](nlohmann::json& h) { h["crit"] = {"exp"}; }),
       "android-safetynet: JWS header crit is not supported", K::kUnsupported},
      {"no x5c", kRs256, header([](nlohmann::json& h) { h.erase("x5c"); }),
       "android-safetynet: JWS header x5c is missing", K::kMalformed},
      {"x5c empty", kRs256, header([](nlohmann::json& h) { h["x5c"] = nlohmann::json::array(); }),
       "android-safetynet: JWS header x5c is empty", K::kMalformed},
      {"x5c a string", kRs256, header([](nlohmann::json& h) { h["x5c"] = h["x5c"][0]; }),
       "android-safetynet: JWS header x5c is not an array", K::kMalformed},
      {"x5c item a number", kRs256, header([](nlohmann::json& h) { h["x5c"][0] = 1; }),
       "android-safetynet: JWS header x5c item 0 is not a string", K::kMalformed},
      {"x5c item not base64", kRs256, header([](nlohmann::json& h) { h["x5c"][1] = "MII-"; }),
       "android-safetynet: JWS header x5c item 1: illegal base64 data at input byte 3",
       K::kMalformed},
      {"x5c item not a certificate", kRs256,
       header([](nlohmann::json& h) { h["x5c"][0] = "MAA="; }),
       "android-safetynet: JWS header x5c item 0: certificate does not parse", K::kMalformed},
      {"header rewritten", kRs256, header([](nlohmann::json& h) { h["kid"] = "1"; }),
       "android-safetynet: JWS signature does not verify with the leaf key", K::kBadSignature},
      {"signature bit", kRs256,
       [](Registration& r) { EditSignature(r, [](Bytes& s) { s[100] ^= 0x01; }); },
       "android-safetynet: JWS signature does not verify with the leaf key", K::kBadSignature},
      {"ES256 signature bit", kEs256,
       [](Registration& r) { EditSignature(r, [](Bytes& s) { s[40] ^= 0x01; }); },
       "android-safetynet: JWS signature does not verify with the leaf key", K::kBadSignature},
      {"ES256 signature in DER, not R || S", kEs256,
       [](Registration& r) {
         // 32 is the width of R and of S for P-256. A JWS carries them as 64 raw bytes; in DER,
         // two full halves take 70 to 72 bytes, so the length check refuses the signature before
         // any key is tried.
         EditSignature(r, [](Bytes& s) { s = *safetynet::EcdsaSignatureToDer(Bytes(s), 32); });
       },
       "android-safetynet: JWS signature: ECDSA signature is not 64 bytes", K::kMalformed},
      {"RS256 claimed for an EC leaf", kEs256,
       header([](nlohmann::json& h) { h["alg"] = "RS256"; }),
       "android-safetynet: JWS signature: the key does not fit COSE algorithm RS256", K::kMismatch},
  });
}

TEST(AndroidSafetyNetAttestation, LeafAndPayload) {
  using K = ErrorKind;
  const auto timestamp = Timestamp(kRs256);
  // Changing the client data hash leaves the JWS signature intact, since that covers only header
  // and payload; the nonce is what ties the response to this registration. In 2030 the timestamp
  // is far too old as well, so the expired leaf case also shows that the certificate dates are
  // checked before the window. Age counts in milliseconds, so 60,001 is already too much, and a
  // timestamp even 1 ms ahead of "now" gets no allowance.
  RunCases({
      {"leaf issued to another host", "attestation/android-safetynet-hostname.json", nullptr,
       "android-safetynet: leaf certificate is not issued to attest.android.com", K::kMismatch},
      {"expired leaf", kRs256,
       [](Registration& r) { r.now = ParseRfc3339("2030-01-01T00:00:01Z"); },
       "android-safetynet: x5c item 0: certificate has expired", K::kMismatch},
      {"another client data hash", kRs256, [](Registration& r) { r.client_data_hash[0] ^= 1; },
       "android-safetynet: nonce is not the hash of authData and clientDataHash", K::kMismatch},
      {"no nonce", "attestation/android-safetynet-no-nonce.json", nullptr,
       "android-safetynet: JWS payload nonce is missing or not a string", K::kMalformed},
      {"ctsProfileMatch false", "attestation/android-safetynet-cts-false.json", nullptr,
       "android-safetynet: ctsProfileMatch is false", K::kMismatch},
      {"timestampMs a string", "attestation/android-safetynet-timestamp-text.json", nullptr,
       "android-safetynet: JWS payload timestampMs is missing or not an integer", K::kMalformed},
      {"timestamp 60.001 s old", kRs256,
       [=](Registration& r) { r.now = timestamp + std::chrono::milliseconds(60'001); },
       "android-safetynet: timestamp is more than 60 seconds old", K::kMismatch},
      {"timestamp 61 s old", kRs256,
       [=](Registration& r) { r.now = timestamp + std::chrono::seconds(61); },
       "android-safetynet: timestamp is more than 60 seconds old", K::kMismatch},
      {"timestamp 1 ms ahead", kRs256,
       [=](Registration& r) { r.now = timestamp - std::chrono::milliseconds(1); },
       "android-safetynet: timestamp is in the future", K::kMismatch},
      {"real vector, 61 s after its timestamp",
       "webauthn/registration-android-safetynet-pywebauthn-1.json",
       [](Registration& r) {
         // The sum is 1630703301057 ms, one second beyond the 60 allowed. The clock is set from
         // the vector's own timestamp, so the result does not depend on the day the test runs.
         r.now = system_clock::time_point(std::chrono::milliseconds(1630703240057 + 61'000));
       },
       "android-safetynet: timestamp is more than 60 seconds old", K::kMismatch},
  });
}

TEST(AndroidSafetyNetAttestation, TimestampWindowIncludesBothEnds) {
  const auto timestamp = Timestamp(kRs256);
  // The limits themselves pass: ages of 0 and 60,000 ms are accepted, while -1 and 60,001 fail in
  // the test above.
  for (const auto age : {std::chrono::milliseconds(0), std::chrono::milliseconds(60'000)}) {
    SCOPED_TRACE(age.count());
    Registration r = Load(kRs256);
    r.now = timestamp + age;
    const auto result = Verify(r);
    EXPECT_TRUE(result.has_value()) << result.error().text();
  }
}

TEST(AndroidSafetyNetJws, EcdsaSignatureToDer) {
  struct Conversion {
    const char* name;
    Bytes raw;
    Bytes der;
  };
  // The raw form is two big-endian halves of 32 bytes, so byte 31 is the last of R and byte 63 the
  // last of S. This sets R = 1 and S = 127, the largest value that fits one byte with the top bit
  // clear.
  Bytes low(64, 0x00);
  low[31] = 0x01;
  low[63] = 0x7F;
  Bytes high(64, 0xFF);
  // With a zero byte in front each half takes 33 (0x21) bytes, and the content is 2 * (2 + 33) =
  // 70, or 0x46.
  Bytes high_der = {0x30, 0x46, 0x02, 0x21, 0x00};
  high_der.insert(high_der.end(), 32, 0xFF);
  high_der.insert(high_der.end(), {0x02, 0x21, 0x00});
  high_der.insert(high_der.end(), 32, 0xFF);
  const Conversion cases[] = {
      // Leading zero bytes go; a set top bit gets a zero byte, since INTEGERs are signed.
      {"small values", low, {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x7F}},
      {"top bits set", high, high_der},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto der = safetynet::EcdsaSignatureToDer(c.raw, 32);
    ASSERT_TRUE(der.has_value());
    EXPECT_EQ(*der, c.der);
  }
  // P-521: 138 content bytes need the long length form.
  auto p521 = safetynet::EcdsaSignatureToDer(Bytes(132, 0xFF), 66);
  ASSERT_TRUE(p521.has_value());
  // Each 66-byte half gains a zero byte, giving 67, and two bytes of tag and length: 2 * 69 = 138,
  // or 0x8A. That is above 127, so the length is written as 0x81 0x8A and the header takes three
  // bytes.
  EXPECT_EQ(Bytes(p521->begin(), p521->begin() + 3), (Bytes{0x30, 0x81, 0x8A}));
  EXPECT_EQ(p521->size(), 3u + 138u);
}

// nlohmann/json reads a NUL byte as the end of its input, which let whatever followed one
// through unread (the fuzzers found it in the other strict JSON readers).
TEST(AndroidSafetyNetAttestation, JwsHeaderWithANulByteIsRefused) {
  // Appends raw bytes to the decoded header. EditHeader cannot do this, as it parses the JSON and
  // writes it out anew, which leaves no place for bytes after the object.
  auto header_then = [](std::string after) {
    return [after](Registration& r) {
      auto parts = Parts(Response(r));
      Bytes header = FromBase64Url(parts[0]);
      header.insert(header.end(), after.begin(), after.end());
      parts[0] = ToBase64Url(header);
      SetResponse(r, Join(parts));
    };
  };
  // Built from a count and a character, because a string made from the literal "\0" would end at
  // the NUL and be empty.
  const std::string nul(1, '\0');
  // What stands before the NUL is a complete, valid header. A reader that stopped there would
  // accept it, and the case would fail later with the signature error instead of this one.
  RunCases({
      {"NUL and a byte that is not UTF-8", kRs256, header_then(nul + "\xb1"),
       "android-safetynet: JWS header is not a JSON object", ErrorKind::kMalformed},
      {"NUL at the end", kRs256, header_then(nul),
       "android-safetynet: JWS header is not a JSON object", ErrorKind::kMalformed},
  });
}

}  // namespace
}  // namespace corvane::webauthn
